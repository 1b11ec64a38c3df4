/*
 * Checks that files and folders meant for one user are created with owner-only modes, and that
 * existing ones are either restricted or refused, depending on who owns them and whether they are
 * links. The tests build real paths in a scratch folder, call the function and read the mode back
 * with lstat. Several hand a folder to another uid with chown, which needs root. The temp root
 * tests build on the same fixture and add control of two XDG variables.
 */
#include "platform/private_files.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

namespace novra::platform {
namespace {

using ::testing::HasSubstr;
using novra::testing::ScratchDir;
using novra::testing::kNobody;

// lstat describes a link itself and not its target. The result starts zeroed, so for a missing
// path mode_of gives 0, which matches none of the expected modes.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The mask drops the file type but keeps setuid, setgid and sticky along with the permissions, so
// a stray special bit fails a comparison with 0700.
mode_t mode_of(const std::filesystem::path& path) { return stat_of(path).st_mode & 07777; }

// Runs the test with umask 0, so that every bit we leave is visible.
class PrivateFiles : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, hence the restore in TearDown. Under a common umask of
  // 022, a file wrongly created as 0666 would already show as 0644.
  void SetUp() override { saved_umask_ = ::umask(0); }
  void TearDown() override { ::umask(saved_umask_); }
  mode_t saved_umask_ = 0;
  ScratchDir dir_{ScratchDir::Reach::everyone};  // handed to nobody by some tests
};

TEST_F(PrivateFiles, CreatesFoldersAndFilesForTheOwnerAlone) {
  const auto keys = dir_ / "a/b/keys";
  ASSERT_TRUE(create_private_dir(keys).has_value());
  // The intermediate folders are checked too: creating parents with default modes would leave a
  // and a/b at 0777 here.
  for (const auto& folder : {dir_ / "a", dir_ / "a/b", keys}) EXPECT_EQ(mode_of(folder), 0700) << folder;
  EXPECT_TRUE(create_private_dir(keys).has_value());  // already there: fine

  const auto token = dir_ / "x/y/token.json";
  // Neither x nor x/y exists yet, so the write has to create its parents, and privately.
  ASSERT_TRUE(write_private_file_atomic(token, std::string_view("{\"token\":1}")).has_value());
  EXPECT_EQ(mode_of(token), 0600);
  EXPECT_EQ(mode_of(dir_ / "x"), 0700);
  EXPECT_EQ(mode_of(dir_ / "x/y"), 0700);
  EXPECT_EQ(novra::testing::read_file(token), "{\"token\":1}");

  // An existing world-readable document is replaced by a private one.
  const auto old = dir_ / "discovery.json";
  novra::testing::write_file(old, "old");
  ::chmod(old.c_str(), 0644);
  ::chmod(dir_.path().c_str(), 0755);
  ASSERT_TRUE(write_private_file_atomic(old, std::string_view("new")).has_value());
  EXPECT_EQ(mode_of(old), 0600);
  EXPECT_EQ(mode_of(dir_.path()), 0755);  // existing parents are not ours to change
  EXPECT_TRUE(check_private(old, PrivateKind::file).has_value());
}

TEST_F(PrivateFiles, OwnOpenFolderIsRestrictedAnotherUsersIsRefused) {
  const auto mine = dir_ / "mine";
  std::filesystem::create_directory(mine);
  ::chmod(mine.c_str(), 0777);
  ASSERT_TRUE(create_private_dir(mine).has_value());
  EXPECT_EQ(mode_of(mine), 0700);

  const auto theirs = dir_ / "theirs";
  std::filesystem::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  // Needs root; for an ordinary user chown fails and the test stops here.
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  auto refused = create_private_dir(theirs);
  ASSERT_FALSE(refused.has_value());
  // The failure must come from the ownership check, before any change. Root could chmod this
  // folder without an error, so the mode compared at the end shows that nothing was tried.
  EXPECT_EQ(refused.error().step, FileStep::check);
  EXPECT_EQ(refused.error().path, theirs);
  EXPECT_EQ(refused.error().text(), fmt::format("check {}: is owned by uid {}, not by the current user (uid {})",
                                                theirs.string(), kNobody, ::geteuid()));
  EXPECT_EQ(mode_of(theirs), 0755);  // left alone
}

TEST_F(PrivateFiles, ChecksSayWhatIsWrong) {
  const auto folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  const auto file = dir_ / "file";
  novra::testing::write_file(file, "x");
  const auto link = dir_ / "link";
  std::filesystem::create_symlink(folder, link);
  // The detail is the message without its "check <path>: " prefix, which the loop adds.
  struct Case {
    std::filesystem::path path;
    mode_t mode;  // 0: leave as is
    PrivateKind kind;
    std::string detail;  // empty: passes
  };
  // The rows reuse the same paths and set the mode anew, so their order doesn't matter. Write
  // access is named ahead of read access: 0664 lets group and others read, yet the message speaks
  // only of group writing. A mode of 0400 passes, as being stricter than 0600 is fine.
  const Case cases[] = {
      {folder, 0700, PrivateKind::folder, ""},
      {folder, 0750, PrivateKind::folder, "has mode 0750, which leaves it readable by group"},
      {folder, 0705, PrivateKind::folder, "has mode 0705, which leaves it readable by others"},
      {folder, 0722, PrivateKind::folder, "has mode 0722, which leaves it writable by group, others"},
      {folder, 0700, PrivateKind::file, "is not a regular file"},
      {file, 0600, PrivateKind::file, ""},
      {file, 0400, PrivateKind::file, ""},
      {file, 0664, PrivateKind::file, "has mode 0664, which leaves it writable by group"},
      {file, 0600, PrivateKind::folder, "is not a folder"},
      {link, 0, PrivateKind::folder, "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:o}", c.path.string(), c.mode));
    // chmod follows links, so a mode in the link row would change the folder behind it; 0 avoids
    // that.
    if (c.mode) ::chmod(c.path.c_str(), c.mode);
    auto checked = check_private(c.path, c.kind);
    if (c.detail.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() isn't asked
      // of a success.
      EXPECT_TRUE(checked.has_value()) << checked.error().text();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), fmt::format("check {}: {}", c.path.string(), c.detail));
  }
  auto missing = check_private(dir_ / "missing", PrivateKind::file);
  ASSERT_FALSE(missing.has_value());
  // A missing path carries the system error and not just a detail text, so callers can tell it
  // from a wrong mode.
  EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);
}

TEST_F(PrivateFiles, RestrictToCurrentUserNeverFollowsLinks) {
  const auto file = dir_ / "relay.json";
  novra::testing::write_file(file, "x");
  ::chmod(file.c_str(), 0666);
  // The same call picks the mode by type: 0600 for a file, 0700 for the folder below, which needs
  // the execute bit to be entered.
  ASSERT_TRUE(restrict_to_current_user(file).has_value());
  EXPECT_EQ(mode_of(file), 0600);

  const auto folder = dir_ / "keys";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(restrict_to_current_user(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700);

  const auto outside = dir_ / "outside";
  novra::testing::write_file(outside, "x");
  ::chmod(outside.c_str(), 0644);
  const auto link = dir_ / "token-link";
  std::filesystem::create_symlink(outside, link);
  // The unary plus turns each lambda into a plain function pointer; two closures have different
  // types and couldn't share one list.
  for (auto call : {+[](const std::filesystem::path& p) { return restrict_to_current_user(p); },
                    +[](const std::filesystem::path& p) { return create_private_dir(p); }}) {
    auto refused = call(link);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail, "is a symbolic link");
  }
  // A chmod through the link would have changed this file, so its old mode shows the refusal came
  // first.
  EXPECT_EQ(mode_of(outside), 0644);
}

TEST_F(PrivateFiles, UnprivilegedUserGetsPrivateFilesToo) {
  ::chmod(dir_.path().c_str(), 0777);
  // The lambda returns its findings as one text, and the expectations are made on that text
  // outside.
  auto outcome = novra::testing::run_as_nobody([&] {
    const auto secret = dir_ / "nobody/secret.json";
    auto written = write_private_file_atomic(secret, std::string_view("s"));
    if (!written) return written.error().text();
    const auto st = stat_of(secret);
    // A root-owned folder that everyone may write into is still not ours.
    auto foreign = create_private_dir(dir_.path());
    return fmt::format("{:o} {} {:o} | {}", st.st_mode & 07777, st.st_uid, mode_of(dir_ / "nobody"),
                       foreign ? "accepted" : foreign.error().detail);
  });
  ASSERT_TRUE(outcome.has_value()) << "could not run as an unprivileged user";
  // Octal output has no leading zero, so 0600 and 0700 read as 600 and 700. The scratch folder
  // belongs to uid 0 because the test itself runs as root.
  EXPECT_EQ(*outcome, fmt::format("600 {} 700 | is owned by uid 0, not by the current user (uid {})", kNobody, kNobody));
  EXPECT_EQ(mode_of(dir_.path()), 0777);
}

// Adds saving and restoring of the two variables that decide where the temp root goes. The cache
// folder it names isn't created here, so a lookup that falls back to it has to make the whole
// path.
class PrivateTempRoot : public PrivateFiles {
 protected:
  void SetUp() override {
    PrivateFiles::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // Saved before the setenv below, or the scratch path would be restored as the old value.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    PrivateFiles::TearDown();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrivateTempRoot, RuntimeFolderWhenItIsPrivateElseCache) {
  const auto runtime = dir_ / "run";
  std::filesystem::create_directory(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  struct Case {
    mode_t runtime_mode;
    std::filesystem::path root;
  };
  // A runtime folder open to others is passed over in favour of the cache, and the lookup as a
  // whole still succeeds.
  const Case cases[] = {
      {0700, runtime / "novra"},
      {0755, dir_ / "cache/novra/tmp"},  // not what the XDG rules promise
  };
  for (const auto& c : cases) {
    ::chmod(runtime.c_str(), c.runtime_mode);
    auto root = private_temp_root();
    ASSERT_TRUE(root.has_value()) << root.error().text();
    EXPECT_EQ(*root, c.root);
    // The root must be private itself, whatever the mode of the folder above it.
    EXPECT_EQ(mode_of(*root), 0700);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(private_temp_root(), dir_ / "cache/novra/tmp");

  auto first = make_private_temp_dir("novra-job-");
  auto second = make_private_temp_dir("novra-job-");
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The same prefix twice must give two folders, so that concurrent jobs don't share one.
  EXPECT_NE(*first, *second);
  for (const auto& made : {*first, *second}) {
    EXPECT_EQ(made.parent_path(), dir_ / "cache/novra/tmp");
    EXPECT_THAT(made.filename().string(), HasSubstr("novra-job-"));
    // The prefix has 10 characters and the unique ending 6, so the name has 16.
    EXPECT_EQ(made.filename().string().size(), std::string("novra-job-").size() + 6);
    EXPECT_EQ(mode_of(made), 0700);
  }
  // A slash in the prefix would place the folder outside the root, so it is rejected as an
  // argument error.
  auto bad = make_private_temp_dir("../escape-");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().error, std::errc::invalid_argument);
}

TEST_F(PrivateTempRoot, TakenOverRootIsRefused) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto root = dir_ / "cache/novra/tmp";
  std::filesystem::create_directories(root);
  // Only the last folder changes owner; its parents stay ours and give no reason for a refusal.
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
  auto refused = make_private_temp_dir("job-");
  ASSERT_FALSE(refused.has_value());
  // The error names the root and not a job folder, so the refusal comes before anything is created
  // inside it.
  EXPECT_EQ(refused.error().path, root);
  EXPECT_THAT(refused.error().detail, HasSubstr("is owned by uid 65534"));
}

}  // namespace
}  // namespace novra::platform
