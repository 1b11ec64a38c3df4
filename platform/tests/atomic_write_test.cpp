/*
 * Exercises write_file_atomic, which fills a temporary file beside the target and renames it into
 * place, along with the helpers that name, recognise and clear such temporaries. The tests force
 * failures at different steps (creating the folder, opening, writing, renaming) and check that the
 * old content stays and that the error names the target. Others let threads share one target, or
 * kill writer processes while a reader keeps checking the document. Several finish with
 * temp_leftovers to show that nothing was left beside the target.
 */
#include "platform/atomic_write.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/spawn_process.hpp"
#include "platform/tests/crash_document.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

namespace novra::platform {
namespace {

using novra::testing::ScratchDir;
using novra::testing::read_file;
using novra::testing::write_file;
using ::testing::IsEmpty;

// Names in `folder` that look like leftovers of an atomic write.
std::vector<std::string> temp_leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  // With the error code, a folder that cannot be opened yields no entries instead of an exception,
  // so it reads as having no leftovers. Only direct children are looked at, so callers pass the
  // folder that holds the target.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Follows links, so a test that cares whether the target is a link has to ask separately. A
// missing file gives 0, which matches none of the modes expected here.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The mask can only be read by setting it, so 022 is in force for the whole process between the
// two calls. Call this while no other thread is creating files.
mode_t current_umask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

TEST(AtomicTempPath, IsFileNamePlusPidBesideTheTarget) {
  EXPECT_EQ(atomic_temp_path("/data/settings.json", 4242), "/data/settings.json.tmp-4242");
  EXPECT_EQ(atomic_temp_path("settings.json", 7), "settings.json.tmp-7");
  // A path ending in a slash has an empty file name, which leaves just the suffix.
  EXPECT_EQ(atomic_temp_path("/data/", 4242), "/data/.tmp-4242");
}

// After the last ".tmp-" comes a pid, optionally followed by a number, and after that by eight
// lowercase hex digits. So "a.tmp-1.tmp-5" gives 5, while pid 0, a pid too large for its type, a
// dangling dash, uppercase hex or six digits give no owner. Names that fail here must not be taken
// for leftovers, as they may be a user's files.
TEST(AtomicTempOwner, ReadsThePidOfEveryTemporaryForm) {
  struct Case {
    const char* name;
    std::optional<pid_t> pid;
  } cases[] = {
      {"settings.json.tmp-4242", 4242},
      {"settings.json.tmp-4242-3-0a1b2c3d", 4242},
      {".tmp-7", 7},
      {".blob.tmp-99-12", 99},
      {"a.tmp-1.tmp-5", 5},
      {"settings.json", std::nullopt},
      {"notes.tmp-abc", std::nullopt},
      {"x.tmp-", std::nullopt},
      {"x.tmp-0", std::nullopt},
      {"x.tmp-12-", std::nullopt},
      {"x.tmp-12-3-0A1B2C3D", std::nullopt},
      {"x.tmp-12-3-0a1b2c", std::nullopt},
      {"x.tmp-99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(atomic_temp_owner(c.name), c.pid) << c.name;
}

// A pid that has certainly ended: a child of this test, waited for.
pid_t ended_pid() {
  ProcessSpec desc;
  desc.argv = {"true"};
  auto child = spawn_process(desc, {Stdio::null, Stdio::null, Stdio::inherit});
  if (!child) return -1;
  // Waiting also reaps the child. Left as a zombie, its pid would still exist and could pass for a
  // running writer.
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  return child->pid;
}

TEST(RemoveStaleAtomicTemps, TakesOnlyFilesOfEndedWriters) {
  ScratchDir dir;
  const pid_t dead = ended_pid();
  ASSERT_GT(dead, 0);
  const std::string d = std::to_string(dead);
  const std::string self = std::to_string(::getpid());
  // One name for each form of temporary: pid alone, pid with number and hex digits, and pid with
  // number. Two lie in subfolders, so the sweep has to descend.
  const std::vector<std::string> stale = {"headless.json.tmp-" + d, "deep/er/library.json.tmp-" + d + "-3-0a1b2c3d",
                                          "pool/.blob.tmp-" + d + "-7"};
  // Each is kept for its own reason: no marker, a pid that is this running process, pid 1, and a
  // marker without a number.
  const std::vector<std::string> kept = {"settings.json", "live.json.tmp-" + self, "mine.json.tmp-1",
                                         "notes.tmp-abc"};
  std::filesystem::create_directories(dir / "deep/er");
  std::filesystem::create_directories(dir / "pool");
  for (const auto& name : stale) novra::testing::write_file(dir / name, "partial");
  for (const auto& name : kept) novra::testing::write_file(dir / name, "kept");
  novra::testing::write_file(dir / "outside", "target of a link");
  // The link and the folder below carry the ended pid too, yet must stay: a matching name is not
  // enough, the entry has to be a regular file. They are also absent from the count, which equals
  // stale.size(), 3.
  std::filesystem::create_symlink(dir / "outside", dir / ("link.tmp-" + d));
  std::filesystem::create_directories(dir / ("folder.tmp-" + d));

  EXPECT_EQ(remove_stale_atomic_temps(dir.path()), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;  // pid 1 always runs
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ("link.tmp-" + d)));
  EXPECT_EQ(read_file(dir / "outside"), "target of a link");
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("folder.tmp-" + d)));
  EXPECT_EQ(remove_stale_atomic_temps(dir / "missing"), 0u);
}

TEST(WriteFileAtomic, CreatesParentsReplacesContentAndAppliesMode) {
  ScratchDir dir;
  const auto target = dir / "a/b/c/doc.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")).has_value());
  EXPECT_EQ(read_file(target), "first");
  // The default mode is narrowed by the umask as for an ordinary new file: 022 leaves 0644, 077
  // leaves 0600.
  EXPECT_EQ(mode_of(target), 0644 & ~current_umask());

  ASSERT_TRUE(write_file_atomic(target, std::string_view(""), {.mode = 0600}).has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(mode_of(target), 0600);

  std::vector<std::byte> binary{std::byte{0}, std::byte{0xff}, std::byte{'\n'}};
  ASSERT_TRUE(write_file_atomic(target, binary).has_value());
  // The length is given because the text starts with a zero byte; built from the literal alone,
  // the string would end there and be empty.
  EXPECT_EQ(read_file(target), std::string("\0\xff\n", 3));
  EXPECT_THAT(temp_leftovers(target.parent_path()), IsEmpty());
}

TEST(WriteFileAtomic, LeftoverOrPlantedTempFileIsNotWrittenThrough) {
  ScratchDir dir;
  const auto target = dir / "token.json";
  // The exact name a write from this process will use by default, so the link made below lies in
  // its way.
  const auto temp = atomic_temp_path(target, ::getpid());
  const auto victim = dir / "victim";
  write_file(victim, "keep me");
  std::filesystem::create_symlink(victim, temp);

  // Opening the temporary name through the link would put the secret into `victim`, and renaming
  // the link would make the target a link. The checks below rule out both.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("secret"), {.mode = 0600}).has_value());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(target), "secret");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(mode_of(target), 0600);

  // A world-readable file left by a crashed writer of this pid must not lend
  // its mode to a private document.
  write_file(temp, "stale content that is longer");
  ::chmod(temp.c_str(), 0666);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new"), {.mode = 0600}).has_value());
  // "new" is shorter than the stale text, so reusing that file without truncating it would show up
  // as a leftover tail.
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_THAT(temp_leftovers(dir.path()), IsEmpty());
}

// All threads share one pid, so names built from the pid alone would collide, and one thread could
// rename or overwrite another's half-written file.
TEST(WriteFileAtomic, UniqueTempNamesLetThreadsWriteOneTargetTogether) {
  ScratchDir dir;
  const auto target = dir / "shared.json";
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Length and letter both depend on the thread: thread 3 writes 4099 times 'd'. A mix of two
      // bodies therefore fits neither.
      const std::string body(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_atomic(target, body, {.unique_temp_name = true})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto content = read_file(target);
  ASSERT_FALSE(content.empty());
  const char fill = content[0];
  // The first character tells which thread wrote last, and the whole body is rebuilt from it: 'd'
  // calls for 4096 + 3 characters.
  EXPECT_EQ(content, std::string(4096 + (fill - 'a'), fill));
  EXPECT_THAT(temp_leftovers(dir.path()), IsEmpty());
}

TEST(WriteFileAtomic, FailedStepsNameTheTargetAndKeepWhatWasThere) {
  ScratchDir dir;
  // A non-empty folder at the target: the rename fails after the temporary
  // file was written.
  const auto folder_target = dir / "doc.json";
  std::filesystem::create_directory(folder_target);
  write_file(folder_target / "inside", "old");
  auto renamed = write_file_atomic(folder_target, std::string_view("new"));
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().step, FileStep::rename);
  // The error carries the path the caller passed, not the temporary one that was being renamed.
  EXPECT_EQ(renamed.error().path, folder_target);
  EXPECT_EQ(read_file(folder_target / "inside"), "old");

  // A file where a parent folder should be.
  write_file(dir / "plain", "old");
  const auto under_file = dir / "plain/sub/doc.json";
  auto created = write_file_atomic(under_file, std::string_view("new"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().step, FileStep::create_folder);
  EXPECT_EQ(created.error().path, under_file);
  // An error_code is true when it holds a non-zero value, so the cause is passed on along with the
  // step.
  EXPECT_TRUE(created.error().error);
  EXPECT_EQ(read_file(dir / "plain"), "old");

  EXPECT_THAT(temp_leftovers(dir.path()), IsEmpty());
  EXPECT_THAT(renamed.error().text(), ::testing::HasSubstr(folder_target.string()));
  EXPECT_THAT(renamed.error().text(), ::testing::Not(::testing::HasSubstr(".tmp-")));
}

// Gives a test a tiny file system of its own to fill. Mounting needs privileges, so the test is
// skipped where it is refused; TearDown runs even then, and `mounted_` keeps it from unmounting
// what was never mounted. MNT_DETACH takes the mount away even if something still holds a file in
// it, and this happens before `dir_` is destroyed.
class FullTmpfs : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = dir_ / "mnt";
    std::filesystem::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  ScratchDir dir_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullTmpfs, OldDocumentSurvivesAndNoTempFileIsLeft) {
  const auto target = mount_point_ / "settings.json";
  const std::string old_doc(8 * 1024, 'o');
  ASSERT_TRUE(write_file_atomic(target, old_doc).has_value());
  // Take most of what is left, so the new document cannot fit beside the old.
  write_file(mount_point_ / "filler", std::string(40 * 1024, 'f'));

  // The old document (8 KiB) and the filler (40 KiB) leave at most 16 of the 64 KiB, so 32 KiB
  // cannot fit. Without the filler, old and new together need 40 KiB and do.
  const std::string new_doc(32 * 1024, 'n');
  auto written = write_file_atomic(target, new_doc);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, FileStep::write);
  EXPECT_EQ(written.error().error, std::errc::no_space_on_device);
  EXPECT_EQ(written.error().path, target);
  // Compared inside EXPECT_TRUE so that a failure does not print two documents of 8 KiB.
  EXPECT_TRUE(read_file(target) == old_doc) << "the old document changed";
  EXPECT_THAT(temp_leftovers(mount_point_), IsEmpty());

  // Once there is room again the same write goes through.
  std::filesystem::remove(mount_point_ / "filler");
  ASSERT_TRUE(write_file_atomic(target, new_doc).has_value());
  EXPECT_EQ(read_file(target), new_doc);
}

// Root is not held back by permission bits, so the write has to run as another user for the
// folder's 0555 to count.
TEST(WriteFileAtomicUnprivileged, ReadOnlyFolderKeepsOldDocument) {
  ScratchDir dir(ScratchDir::Reach::everyone);
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir / "docs";
  std::filesystem::create_directory(folder);
  const auto target = folder / "settings.json";
  write_file(target, "old document");
  ::chmod(target.c_str(), 0666);  // the file itself is writable, the folder is not
  ::chmod(folder.c_str(), 0555);

  // The outcome is flattened into one string, the type run_as_nobody hands back here, so that
  // step, error number, path and message are checked together.
  auto outcome = novra::testing::run_as_nobody([&] {
    auto written = write_file_atomic(target, std::string_view("new document"));
    if (written) return std::string("written");
    return fmt::format("{}|{}|{}|{}", static_cast<int>(written.error().step),
                       written.error().error.value(), written.error().path.string(),
                       written.error().text());
  });
  ASSERT_TRUE(outcome.has_value()) << "could not run as an unprivileged user";
  // Opening the file in place would have worked, as it is 0666. Failing at open_temp shows that
  // the write needs a new entry in the folder and does not fall back to overwriting.
  EXPECT_EQ(*outcome, fmt::format("{}|{}|{}|open temporary file for {}: {}",
                                  static_cast<int>(FileStep::open_temp), EACCES, target.string(),
                                  target.string(), std::strerror(EACCES)));
  EXPECT_EQ(read_file(target), "old document");
  EXPECT_THAT(temp_leftovers(folder), IsEmpty());
}

TEST(WriteFileAtomicCrash, KilledWriterLeavesOldOrNewCompleteDocument) {
  ScratchDir dir;
  const auto target = dir / "library.json";
  // Puts a complete document in place before the reader starts, so a missing or empty target
  // counts as a fault from the first read on. Writer number 0 marks it as the starting document.
  ASSERT_TRUE(write_file_atomic(target, testing::crash_document(0, 0)).has_value());

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::string reader_fault;
  std::thread reader([&] {
    while (!stop.load()) {
      const auto text = read_file(target);
      if (text.empty()) {
        reader_fault = "target missing or empty";
        return;
      }
      if (auto fault = testing::check_crash_document(text); !fault.empty()) {
        reader_fault = fault;
        return;
      }
      // Counts complete documents only, so the final check on `reads` shows that the reader really
      // saw some.
      ++reads;
    }
  });

  // The writers are separate programs (fork and exec), not forks of this
  // threaded test, whose copy could inherit a lock held by the reader.
  std::mt19937 random(12345);
  bool saw_new = false;
  for (int writer = 1; writer <= 40 && reader_fault.empty(); ++writer) {
    ProcessSpec desc;
    desc.argv = {PLATFORM_TEST_WRITER, target.string(), std::to_string(writer)};
    // The writer program loops until it is killed, so it must not outlive a test that ends early.
    desc.die_with_parent = true;
    auto child = spawn_process(desc, {Stdio::null, Stdio::pipe, Stdio::inherit});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    // Half of the writers are killed only after a document has landed, the
    // others at any moment, often in the middle of their first write.
    if (writer % 2 == 0) {
      char done;
      // The writer sends a byte after each write that landed, so this blocks until its first
      // document is in place. If it exits before that, read returns 0 and the test fails here.
      ASSERT_EQ(::read(child->stdout_fd.get(), &done, 1), 1);
    }
    // A pause of 0 to 19999 microseconds moves the kill to a different point of the write each
    // time. The generator has a fixed seed, so the pauses repeat from run to run, though the
    // scheduling does not.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child->pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    // Death by signal proves that the writer was still working; an exit code would mean that it
    // had given up on a failed write.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer " << writer << " stopped on its own: " << status;

    const auto text = read_file(target);
    ASSERT_EQ(testing::check_crash_document(text), "") << "after killing writer " << writer;
    // rfind with position 0 matches only at the very start, so this turns true once the target
    // holds something other than the starting document. Without it, the test would pass even if no
    // writer ever landed one.
    saw_new = saw_new || text.rfind("writer=0 ", 0) != 0;
  }
  // The reader runs until it sees the flag or a fault; its results are checked after the join.
  // Leftovers are not checked here, since a killed writer gets no chance to remove its temporary
  // file.
  stop = true;
  reader.join();
  EXPECT_EQ(reader_fault, "");
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(saw_new);
}

}  // namespace
}  // namespace novra::platform
