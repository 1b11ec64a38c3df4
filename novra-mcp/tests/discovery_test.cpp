// The discovery document: strict reading, the lock between instances, the
// private replacement of the file, pruning and removal.
#include "novra-mcp/discovery.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::mcp {
namespace {

using novra::testing::ScratchDir;
using novra::testing::write_file;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process id that belonged to a process that has ended.
std::uint32_t ended_pid() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and the stdio buffers that the child copied from the test
  // process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // After waitpid the child is reaped, so its id names no process until the system reuses it.
  return static_cast<std::uint32_t>(child);
}

// Only pid and port vary, so a test can tell entries apart by port.
DiscoveryEntry entry(std::uint32_t pid, std::uint16_t port) {
  DiscoveryEntry e;
  e.pid = pid;
  e.buildType = "release";
  e.appVersion = "0.3.4";
  e.port = port;
  e.token = std::string(64, 'a');
  e.serverUrl = "http://studio";
  e.engineApi = "0.28.0";
  e.startedAt = 1700000000000;
  return e;
}

// Left without its closing brace, so that a case can append further members before it closes the
// object.
constexpr std::string_view kEntry =
    R"({"pid":1,"buildType":"release","appVersion":"0.3.4","port":9,"token":"t","serverUrl":"","engineApi":"0.28.0","startedAt":5)";

class Discovery : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // The folder `sub` does not exist at first; tests that write a file directly must create it.
  std::filesystem::path doc_ = dir_.path() / "sub" / "agent-mcp-discovery.json";
};

TEST_F(Discovery, ReadingIsStrictAndFallsBackToEmpty) {
  // Another version number and unknown members are accepted. A missing member, trailing text, a
  // repeated key, a bad port or a root that is no object gives an empty document, not an error.
  struct Case {
    std::string text;
    std::size_t entries;
  } cases[] = {
      {R"({"version":1,"entries":[)" + std::string(kEntry) + "}]}", 1},
      {R"({"version":7,"extra":true,"entries":[)" + std::string(kEntry) + R"(,"x":1,"loggedInUser":null,"session":null}]})", 1},
      {R"({"version":1,"entries":[{"pid":1}]})", 0},
      {R"({"version":1,"entries":[]} trailing)", 0},
      {R"({"entries":[]})", 0},
      {R"({"version":1,"version":1,"entries":[]})", 0},
      {R"({"version":1,"entries":[)" + std::string(kEntry) + R"(,"port":70000}]})", 0},
      {R"([1,[]])", 0},
  };
  std::filesystem::create_directories(doc_.parent_path());
  for (const auto& c : cases) {
    write_file(doc_, c.text);
    EXPECT_EQ(discovery_read(doc_).entries.size(), c.entries) << c.text;
  }
  // A missing file reads as the default document, the same as an invalid one.
  EXPECT_EQ(discovery_read(dir_.path() / "missing.json"), DiscoveryDoc{});
}

TEST_F(Discovery, WrittenPrettyPrivateAndRoundTrips) {
  std::filesystem::create_directories(doc_.parent_path());
  DiscoveryDoc d{1, {entry(10, 4000)}};
  d.entries[0].loggedInUser = DiscoveryUser{"ada@x.io", "Ada", "ada@x.io"};
  d.entries[0].session = "cloud";
  d.entries[0].cloudUrl = "https://cloud";
  ASSERT_TRUE(discovery_write(doc_, d));
  EXPECT_EQ(discovery_read(doc_), d);
  const std::string text = read_text(doc_);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"pid\": 10,")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  struct stat st {};
  ASSERT_EQ(::stat(doc_.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode; 0600 lets only the owner read and write the
  // file, which holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary has become the document by its rename, so no second copy of the token stays
  // behind.
  EXPECT_FALSE(std::filesystem::exists(discovery_temp_path(doc_)));

  // The second write replaces an existing document, and an empty list is printed as [] on one
  // line.
  ASSERT_TRUE(discovery_write(doc_, DiscoveryDoc{1, {}}));
  EXPECT_EQ(read_text(doc_), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

TEST_F(Discovery, RenameFailureLeavesTheDocumentAndKeepsThePrivateTemporary) {
  // A file cannot be renamed onto a folder, so the write fails only at its last step, when the
  // temporary already exists.
  std::filesystem::create_directories(doc_);  // a folder where the document should be
  auto written = discovery_write(doc_, DiscoveryDoc{1, {entry(1, 1)}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("rename " + doc_.string() + ": ")) << written.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(discovery_temp_path(doc_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Discovery, RemoveEntryCreatesPrunesAndKeepsOthers) {
  // Neither the folder nor the document exists yet; removing an absent entry still succeeds and
  // creates both.
  ASSERT_TRUE(discovery_remove_entry(doc_, 42));
  EXPECT_EQ(read_text(doc_), "{\n  \"version\": 1,\n  \"entries\": []\n}") << "a missing document is created";

  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const std::uint32_t gone = ended_pid();
  // Removing `self` takes ports 2 and 4, and pruning the ended process takes port 3. Ports 1 and 5
  // belong to live processes and stay in their order.
  DiscoveryDoc d{1, {entry(parent, 1), entry(self, 2), entry(gone, 3), entry(self, 4), entry(1, 5)}};
  ASSERT_TRUE(discovery_write(doc_, d));
  ASSERT_TRUE(discovery_remove_entry(doc_, self));
  DiscoveryDoc left = discovery_read(doc_);
  ASSERT_EQ(left.entries.size(), 2u);
  EXPECT_EQ(left.entries[0].port, 1);
  EXPECT_EQ(left.entries[1].port, 5) << "pid 1 lives (and is not ours to signal)";
  EXPECT_FALSE(std::filesystem::exists(discovery_lock_path(doc_)));
}

TEST_F(Discovery, LockWaitsOnAFreshHolderAndBreaksAStaleOne) {
  std::filesystem::create_directories(doc_.parent_path());
  const auto lock = discovery_lock_path(doc_);
  EXPECT_EQ(lock.filename(), "agent-mcp-discovery.lock");
  {
    auto held = discovery_lock_acquire(lock);
    ASSERT_TRUE(held);
    EXPECT_EQ(read_text(lock), std::to_string(::getpid()));
    // The lock is not re-entrant: a second request from the same process waits and then times out.
    auto second = discovery_lock_acquire(lock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "lock " + lock.string() + ": timed out");
  }
  EXPECT_FALSE(std::filesystem::exists(lock)) << "released with its holder";

  write_file(lock, "999");
  // Age is judged by the file's modification time, and 11 seconds is already stale.
  std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(11));
  // The acquired lock is a temporary that is released at the end of this statement, so the next
  // step starts without a lock file.
  EXPECT_TRUE(discovery_lock_acquire(lock)) << "a stale lock is taken over";

  write_file(lock, "999");
  std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(discovery_lock_acquire(lock)) << "a lock from the future is never stale";
  // The failed attempt leaves the foreign lock file in place, so the test removes it.
  std::filesystem::remove(lock);

  auto missing_folder = discovery_lock_acquire(dir_.path() / "nope" / "x.lock");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().text.starts_with("lock ")) << missing_folder.error().text;
  // A folder that does not exist is reported as an error of its own, not as a lock held by someone
  // else.
  EXPECT_FALSE(missing_folder.error().text.ends_with("timed out"));
}

TEST_F(Discovery, TwoProcessesChangingAtOnceBothSurvive) {
  std::filesystem::create_directories(doc_.parent_path());
  ASSERT_TRUE(discovery_write(doc_, DiscoveryDoc{1, {entry(static_cast<std::uint32_t>(::getppid()), 1)}}));
  auto add = [&](std::uint16_t port) {
    // The lock lives until the lambda returns, so reading, appending and writing form one step.
    // Released earlier, one process could overwrite an entry the other had just added.
    auto lock = discovery_lock_acquire(discovery_lock_path(doc_));
    if (!lock) return false;
    DiscoveryDoc d = discovery_read(doc_);
    // The child names the test process here and the test process names its own parent, so both ids
    // belong to live processes.
    d.entries.push_back(entry(static_cast<std::uint32_t>(::getppid()), port));
    return discovery_write(doc_, d).has_value();
  };
  pid_t child = ::fork();
  if (child == 0) {
    bool ok = true;
    // add(p) stands first, so all 20 additions are tried even after one has failed.
    for (std::uint16_t p = 100; p < 120; ++p) ok = add(p) && ok;
    ::_exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (std::uint16_t p = 200; p < 220; ++p) ok = add(p) && ok;
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(ok);
  // The child cannot report through the test framework of its parent, so its result comes back as
  // the exit status.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // One entry from the start plus 20 from each process makes 41; a lost update would leave fewer.
  EXPECT_EQ(discovery_read(doc_).entries.size(), 41u);
}

}  // namespace
}  // namespace novra::mcp
