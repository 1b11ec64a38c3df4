// Root watchers on real folders: a burst of changes under a root becomes one
// scan once the root has been quiet for a while, changes while a scan runs
// are queued for the follow-up scan, a new generation of watchers replaces
// the old one, and roots that cannot be watched are left out.
#include <chrono>
#include <fstream>
#include <thread>

#include "testing/run_program.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-vault/root_watch.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_sync.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;

namespace fs = std::filesystem;
using nlohmann::json;
// Scan state lives in the fixture's managed state; these tests use a scope of their own.
const std::string kScope = "watcher";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void make_image(const fs::path& p) {
  fs::create_directories(p.parent_path());
  auto r = novra::testing::run_program({"/usr/bin/convert", "-size", "16x16", "xc:#3366cc", p.string()});
  ASSERT_EQ(r.exit_code, 0) << p;
}

class RootWatch : public testing::VaultFixture {
 protected:
  RootWatch() {
    chip(kScope, {"files:library"});
    state_->installed->value = plugins::plugins_scan_dirs();
  }
  void TearDown() override {
    stop_watching(kScope);
    auto scan = vault().scan_state(kScope);
    for (int i = 0; i < 6000 && running_scan_task_id(*scan); ++i) {
      (void)vault_scan_set_paused(vault(), kScope, false);  // unpause only, so that the scan can finish; it may end meanwhile
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vault_scan_cancel_follow_up(vault(), kScope);
    // Dropping the watchers dropped their pending debounce run; one that had
    // already fired finishes well within this.
    std::this_thread::sleep_for(kRootQuietPeriod + std::chrono::milliseconds(200));
  }

  std::string add_root(const fs::path& p) {
    return ok("caps_files_add_root", {{"pluginId", kScope}, {"path", p.string()}})["id"];
  }
  std::vector<nlohmann::json> events() {
    for (auto& [name, payload] : sink_.taken()) seen_.push_back(nlohmann::json::parse(payload));
    return seen_;
  }
  // The labels of the scans started so far, in order ("Scanning <root> — ...").
  std::vector<std::string> scans_started() {
    std::vector<std::string> out;
    std::set<std::string> ids;
    for (const auto& e : events()) {
      if (e["type"] != "taskProgress") continue;
      const std::string label = e["task"]["label"];
      if (label.starts_with("Scanning ") && ids.insert(e["task"]["id"]).second) out.push_back(label);
    }
    return out;
  }
  std::size_t completes() {
    std::size_t n = 0;
    for (const auto& e : events())
      if (e["type"] == "taskProgress" && e["task"]["label"] == kScanCompleteLabel) ++n;
    return n;
  }
  bool wait_completes(std::size_t n) {
    for (int i = 0; i < 6000 && completes() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 6000 && running_scan_task_id(*vault().scan_state(kScope)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return completes() == n;
  }
  // Long enough for a debounce that was going to start a scan to have done so.
  void settle() { std::this_thread::sleep_for(kRootQuietPeriod * 3); }
  std::size_t watchers() {
    auto scan = vault().scan_state(kScope);
    std::lock_guard lock(scan->watchers_mutex);
    return scan->watchers.size();
  }

  void edit_then_write_into(const fs::path& root, const std::string& root_id);

  std::vector<nlohmann::json> seen_;
};

TEST_F(RootWatch, ABurstOfChangesBecomesOneScanOfThatRoot) {
  const fs::path a = folder("a"), b = folder("b");
  add_root(a);
  add_root(b);
  vault_watch_roots(vault(), kScope);
  EXPECT_EQ(watchers(), 2u);
  // Images copied in with their old times kept, as a copy tool does; the
  // scan then takes them at once instead of waiting for them to settle.
  for (int i = 0; i < 5; ++i) {
    const fs::path image = b / "burst" / ("f" + std::to_string(i) + ".png");
    make_image(image);
    fs::last_write_time(image, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int i = 0; i < 6000 && completes() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(completes(), 1u);
  settle();
  // The burst gave one scan, of the root it happened in; a follow-up of that
  // scan's own writes, which a loaded machine may start before the first is
  // counted, is of the same root.
  const auto started = scans_started();
  ASSERT_GE(started.size(), 1u);
  EXPECT_LE(started.size(), 2u);
  for (const auto& label : started) EXPECT_TRUE(label.starts_with("Scanning b ")) << label;
}

TEST_F(RootWatch, ChangesWhileAScanRunsAreQueuedForTheFollowUp) {
  const fs::path a = folder("a");
  const std::string id = add_root(a);
  // Enough files that the scan is still at them when it is paused, however
  // loaded the machine: each is read and hashed, none is recent enough to be
  // held back for a later scan (which would let this one end at once).
  const fs::path first = a / "img0.png";
  make_image(first);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(first, old);
  for (int i = 1; i < 400; ++i) {
    const fs::path copy = a / ("img" + std::to_string(i) + ".png");
    fs::copy_file(first, copy);
    fs::last_write_time(copy, old);
  }
  ok("caps_files_scan", {{"pluginId", kScope}});
  ASSERT_TRUE(vault_scan_set_paused(vault(), kScope, true).has_value());
  vault_watch_roots(vault(), kScope);
  write(a / "two.txt", "2");
  auto scan = vault().scan_state(kScope);
  bool queued = false;
  for (int i = 0; i < 6000 && !queued; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(scan->pending_mutex);
    queued = scan->pending.contains(id);
  }
  EXPECT_TRUE(queued);
  ASSERT_TRUE(vault_scan_set_paused(vault(), kScope, false).has_value());
  // The paused scan and the one follow-up it owes the queued root.
  EXPECT_TRUE(wait_completes(2));
}

TEST_F(RootWatch, ANewGenerationReplacesTheOldWatchersAndSkipsRootsItCannotWatch) {
  const fs::path a = folder("a");
  add_root(a);
  vault_watch_roots(vault(), kScope);
  EXPECT_EQ(watchers(), 1u);
  const fs::path gone = folder("gone");
  add_root(gone);
  fs::remove_all(gone);
  vault_watch_roots(vault(), kScope);
  EXPECT_EQ(watchers(), 1u);  // the missing root is left out, the old watcher replaced
  write(a / "x.txt", "x");
  ASSERT_TRUE(wait_completes(1));
  settle();
  // One generation listens: the change started one scan, not one per generation.
  EXPECT_LE(completes(), 2u);
}

// A root that holds the data folder (the home folder, say): the scan's own
// index and thumbnail writes there neither wake the watcher again nor show up
// as assets.
TEST_F(RootWatch, TheDataFolderInsideARootIsNeitherScannedNorWatched) {
  const fs::path root = dir_.path();
  ASSERT_TRUE(fs::exists(stores::data_root()));
  ASSERT_EQ(stores::data_root().parent_path(), root);
  const std::string id = add_root(root);
  make_image(stores::data_root() / "inside.png");
  fs::last_write_time(stores::data_root() / "inside.png", fs::file_time_type::clock::now() - std::chrono::hours(1));
  vault_watch_roots(vault(), kScope);
  const fs::path image = root / "work" / "a.png";
  make_image(image);
  fs::last_write_time(image, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(wait_completes(1));
  settle();
  settle();
  // The image's own writes may land on both sides of the first scan's start
  // and owe it one follow-up; a loop on the program's own writes gives many.
  EXPECT_LE(completes(), 2u);
  auto catalog = store(kScope);
  std::lock_guard lock(catalog->mutex);
  std::vector<std::string> listed;
  for (const auto& e : stores::read_index_entries(catalog->value, id)) listed.push_back(e.relPath);
  EXPECT_EQ(listed, std::vector<std::string>{"work/a.png"});
}

// A rating or tag edit rewrites this device's state document inside the
// library root; that goes to the state sync's pass, and no walk of a root
// follows. A file written into `root` once the pass has run is then the only
// change the root watchers have counted: one scan in all, which finds it.
void RootWatch::edit_then_write_into(const fs::path& root, const std::string& root_id) {
  vault_watch_roots(vault(), kScope);
  vault_start_sync(vault(), kScope);
  auto sync = vault().sync_state(kScope);
  const std::uint64_t passes = sync->passes.load();
  ok("caps_files_set_asset_meta", {{"pluginId", kScope}, {"id", "blake3:rated"}, {"rating", 4}});
  ok("caps_files_set_tags", {{"pluginId", kScope}, {"assetIds", {"blake3:rated"}}, {"add", {"hero"}}, {"remove", json::array()}});
  for (int i = 0; i < 6000 && sync->passes.load() == passes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(sync->passes.load(), passes);

  const fs::path model = root / "after.obj";
  write(model, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  fs::last_write_time(model, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto indexed = [&] {
    auto catalog = store(kScope);
    std::lock_guard lock(catalog->mutex);
    const std::vector<stores::IndexEntry> entries = stores::read_index_entries(catalog->value, root_id).entries();
    return std::ranges::any_of(entries, [](const auto& e) { return e.relPath == "after.obj"; });
  };
  for (int i = 0; i < 6000 && !indexed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(indexed());
  EXPECT_TRUE(wait_completes(1));
  EXPECT_EQ(scans_started().size(), 1u);
}

TEST_F(RootWatch, AnEditGoesToTheStateSyncAndStartsNoScan) {
  const fs::path lib = folder("lib");
  edit_then_write_into(lib, add_root(lib));
}

// The library's state folder is below a content root too: that root's
// watcher leaves it to the state sync as well.
TEST_F(RootWatch, AnEditInALibraryInsideAContentRootStartsNoScan) {
  const fs::path outer = folder("outer");
  add_root(folder("outer/lib"));
  edit_then_write_into(outer, add_root(outer));
}

TEST_F(RootWatch, AScopeWithoutRootsGetsNoWatchers) {
  vault_watch_roots(vault(), kScope);
  EXPECT_EQ(watchers(), 0u);
  settle();
  EXPECT_TRUE(scans_started().empty());
}

}  // namespace
}  // namespace novra::app::vault
