#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "novra-assets/hash.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/paths.hpp"
#include "novra-vault/vault_scopes.hpp"
#include "platform/spawn_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/tga_pictures.hpp"

namespace novra::vault {
namespace {
namespace fs = std::filesystem;

// Pictures of their own, dated an hour back.
void make_pictures(const fs::path& dir, int count) {
  novra::testing::write_tga_pictures(dir, count, 100);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A thumbnail as its writer finished it: a JPEG from its first marker to its
// last.
bool whole_jpeg(const fs::path& file) {
  const std::string bytes = novra::testing::read_file(file);
  return bytes.size() > 4 && bytes.starts_with("\xff\xd8") && bytes.ends_with("\xff\xd9");
}

class KilledScan : public ::testing::Test {
 protected:
  // Reads the index as the next start of the program would.
  std::map<std::string, stores::IndexEntry> index_on_disk() {
    SharedCatalog store = open_scope_store(stores::artistvault_dir());
    std::lock_guard lock(store->mutex);
    std::map<std::string, stores::IndexEntry> out;
    for (const auto& e : stores::read_index_entries(store->value, "root")) out.emplace(e.relPath, e);
    return out;
  }

  // What the scans left must be sound whenever the program was killed: an
  // index that reads without being set aside, whose entries name their
  // files' content and thumbnails that are there and whole, and a pool of
  // whole thumbnails with nothing half-written in it.
  void expect_sound(const std::map<std::string, stores::IndexEntry>& entries) {
    for (const auto& e : fs::recursive_directory_iterator(stores::artistvault_dir()))
      EXPECT_EQ(e.path().string().find(".corrupt"), std::string::npos) << e.path();
    const fs::path pool = stores::artistvault_dir() / "thumbs-local";
    for (const auto& [rel, e] : entries) {
      auto hash = assets::asset_hash_file(root_ / rel);
      ASSERT_TRUE(hash) << rel;
      EXPECT_EQ(e.id, "blake3:" + *hash) << rel;
      if (e.thumbState == core::ThumbState::ready) {
        ASSERT_TRUE(e.thumbRel) << rel;
        EXPECT_TRUE(whole_jpeg(pool / *e.thumbRel)) << rel;
      }
    }
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(pool, ec)) {
      if (!e.is_regular_file()) continue;
      EXPECT_FALSE(e.path().filename().native().starts_with(".")) << e.path();
      EXPECT_TRUE(whole_jpeg(e.path())) << e.path();
    }
  }

  // Runs a scan to its end in a program of its own.
  void scan_to_the_end() {
    platform::ProcessSpec scan;
    scan.argv = {VAULT_SCAN_KILL_CHILD, root_.string()};
    scan.die_with_parent = true;
    auto child =
        platform::spawn_process(scan, {platform::Stdio::null, platform::Stdio::pipe, platform::Stdio::inherit});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(child->stdout_fd.get(), buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_TRUE(said.ends_with("done\n")) << said;
  }

  // The files beside which the index lives.
  std::vector<std::string> index_folder() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(stores::artistvault_dir() / "index")) out.push_back(e.path().filename());
    return out;
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_{"NOVRA_DATA_DIR", (dir_ / "data").c_str()};
  fs::path root_ = dir_ / "root";
};

// A scan killed part way leaves an index and a thumbnail pool the next start
// reads as sound, holding the batches written before the kill; the scan
// after it goes on from there and ends with every file. The first kills land
// just after a batch, the later ones at a moment of chance.
TEST_F(KilledScan, LeavesASoundIndexAndPoolAndTheNextScanGoesOn) {
  constexpr int kFiles = 1500;
  make_pictures(root_, kFiles);
  std::mt19937 random(2024);
  std::size_t kept = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool at_batch = round < 2;
    platform::ProcessSpec scan;
    scan.argv = {VAULT_SCAN_KILL_CHILD, root_.string()};
    if (at_batch) scan.argv.insert(scan.argv.begin() + 1, "--hold");
    scan.die_with_parent = true;
    auto child = platform::spawn_process(scan, {platform::Stdio::null, platform::Stdio::pipe, platform::Stdio::inherit});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    // The first line comes with the first batch (or the end of a scan that
    // has little left to do).
    char first = 0;
    ASSERT_EQ(::read(child->stdout_fd.get(), &first, 1), 1);
    if (!at_batch) std::this_thread::sleep_for(std::chrono::microseconds(random() % 50'000));
    ::kill(child->pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);

    const auto entries = index_on_disk();
    expect_sound(entries);
    if (at_batch) {
      // Each such scan got one batch further than the one before.
      EXPECT_GE(entries.size(), kept + 200);
      EXPECT_LT(entries.size(), static_cast<std::size_t>(kFiles));
    } else {
      EXPECT_GE(entries.size(), kept);
    }
    kept = entries.size();
  }

  scan_to_the_end();
  const auto entries = index_on_disk();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
  expect_sound(entries);
  for (const auto& [rel, e] : entries) EXPECT_EQ(e.thumbState, core::ThumbState::ready) << rel;
  // The whole index is in its own file: nothing else is left beside it.
  EXPECT_EQ(index_folder(), std::vector<std::string>{"root.json"});
}

// A first scan killed after its last batch and before its end leaves every
// entry in the progress file and no index file. The next scan finds nothing
// changed, yet writes the index file whole, which an older build reads and
// which leaves nothing beside it.
TEST_F(KilledScan, AScanOverAProgressFileOfEveryEntryWritesTheIndexFile) {
  make_pictures(root_, 250);
  scan_to_the_end();
  const fs::path index_file = stores::artistvault_dir() / "index" / "root.json";
  std::string text = novra::testing::read_file(index_file);
  ASSERT_TRUE(text.ends_with("\n]"));
  text.resize(text.size() - 2);
  fs::remove(index_file);
  novra::testing::write_file(index_file.string() + ".scan-none", text);
  const auto left = index_on_disk();
  ASSERT_EQ(left.size(), 250u);

  scan_to_the_end();
  EXPECT_EQ(index_folder(), std::vector<std::string>{"root.json"});
  EXPECT_EQ(index_on_disk(), left);
}

}  // namespace
}  // namespace novra::vault
