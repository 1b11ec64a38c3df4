/*
 * Checks that acl_restrict_to_current_user strips a real file or folder down to its owner, and
 * that the two broad-writer queries name who else may write. acl_broad_writer is fed hand-made
 * stat records and needs no files; the other tests set modes with chmod in a scratch folder and
 * compare them through mode_of. The name "group root" expected for real folders holds only when
 * they belong to group 0.
 */
#include "platform/access_list.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

namespace novra::platform {
namespace {

using novra::testing::ScratchDir;

// lstat describes a link itself, not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits; a path that cannot be read gives 0, since `st`
// starts zeroed.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class AccessList : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old one is kept for TearDown to put back.
  void SetUp() override { saved_umask_ = ::umask(0); }
  void TearDown() override { ::umask(saved_umask_); }
  mode_t saved_umask_ = 0;
  ScratchDir dir_{ScratchDir::Reach::everyone};  // handed to nobody by some tests
};

// 0777 has both write bits and gives others before the group; 01757 gives others alone, as the
// group digit 5 is read and execute. A gid without a name appears as its number.
TEST(AccessListBroadWriter, NamesOthersThenTheGroupOnlyForWriteBits) {
  struct Case {
    mode_t mode;
    gid_t gid;
    std::vector<std::string> names;
  };
  const gid_t unnamed = 4242421;  // no such group on the machine
  const std::vector<Case> cases = {
      {S_IFREG | 0600, 0, {}},
      {S_IFREG | 0644, 0, {}},                       // reading is not writing
      {S_IFDIR | 0755, 0, {}},
      {S_IFDIR | 0555, 0, {}},
      {S_IFREG | 0620, 0, {"group root"}},
      {S_IFREG | 0602, 0, {"others"}},
      {S_IFDIR | 0777, 0, {"others", "group root"}},
      {S_IFDIR | 01757, 0, {"others"}},              // the sticky bit does not stop new entries
      {S_IFREG | 0660, unnamed, {"group 4242421"}},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_gid = c.gid;
    EXPECT_EQ(acl_broad_writer(st), c.names) << std::oct << c.mode;
  }
}

TEST_F(AccessList, RestrictsFilesAndFoldersToTheOwner) {
  const auto token = dir_ / "token.json";
  novra::testing::write_file(token, "secret");
  ::chmod(token.c_str(), 0666);
  const auto folder = dir_ / "keys";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);

  ASSERT_EQ(acl_restrict_to_current_user(token), (std::expected<void, PlatformError>{}));
  ASSERT_EQ(acl_restrict_to_current_user(folder), (std::expected<void, PlatformError>{}));
  // Group and other bits go: 0666 becomes 0600, while 0777 becomes 0700 because the owner needs
  // execute to enter a folder.
  EXPECT_EQ(mode_of(token), 0600);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(novra::testing::read_file(token), "secret");
  // Once more: already private is fine.
  EXPECT_TRUE(acl_restrict_to_current_user(token).has_value());
}

TEST_F(AccessList, RefusesLinksAndMissingFiles) {
  const auto target = dir_ / "real";
  novra::testing::write_file(target, "x");
  ::chmod(target.c_str(), 0666);
  std::filesystem::create_symlink(target, dir_ / "link");

  EXPECT_EQ(acl_restrict_to_current_user(dir_ / "link").error().text,
            "chmod harden failed (Too many levels of symbolic links (os error 40))");
  EXPECT_EQ(mode_of(target), 0666);  // the link's target is left alone
  EXPECT_EQ(acl_restrict_to_current_user(dir_ / "missing").error().text,
            "chmod harden failed (No such file or directory (os error 2))");
}

TEST_F(AccessList, AnotherUsersFileCannotBeTakenOver) {
  const auto token = dir_ / "root-token";
  novra::testing::write_file(token, "x");
  ::chmod(token.c_str(), 0666);
  ::chmod(dir_.path().c_str(), 0755);
  // The folder was opened to 0755 so that the other user can reach the file: the refusal has to
  // come from ownership (EPERM, 1), not from a blocked path (EACCES, 13).
  auto got = novra::testing::run_as_nobody([&] {
    auto r = acl_restrict_to_current_user(token);
    return r ? std::string("ok") : r.error().text;
  });
  ASSERT_TRUE(got.has_value()) << "could not drop to an unprivileged user";
  EXPECT_EQ(*got, "chmod harden failed (Operation not permitted (os error 1))");
  EXPECT_EQ(mode_of(token), 0666);
}

TEST_F(AccessList, FolderWritersFollowLinks) {
  const auto open = dir_ / "open";
  const auto closed = dir_ / "closed";
  std::filesystem::create_directory(open);
  std::filesystem::create_directory(closed);
  ::chmod(open.c_str(), 0777);
  ::chmod(closed.c_str(), 0755);
  std::filesystem::create_directory_symlink(open, dir_ / "to-open");

  EXPECT_EQ(acl_folder_broad_writers(closed).value(), std::vector<std::string>{});
  const std::vector<std::string> both = {"others", "group root"};
  EXPECT_EQ(acl_folder_broad_writers(open).value(), both);
  // Unlike the restricting call, this query goes through a link and reports the folder behind it.
  EXPECT_EQ(acl_folder_broad_writers(dir_ / "to-open").value(), both);
  EXPECT_EQ(acl_folder_broad_writers(dir_ / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace novra::platform
