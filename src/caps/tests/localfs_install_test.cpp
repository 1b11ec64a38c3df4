/*
 * Runs the caps_localfs_install_archive command against real folders and checks both its answer
 * text and what it leaves on disk. The fixture packs a small source tree into a base64 archive and
 * makes the folder that the user is taken to choose. A test queues a dialog answer first, then
 * runs the command with args() and compares the answer with result() or an error text. The last
 * test bypasses command and dialog and calls the install function directly.
 */
#include "novra-caps/localfs/install.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/caps/tests/localfs_command_fixture.hpp"
#include "novra-assets/tests/tar_test_support.hpp"
#include "novra-core/base64.hpp"

namespace novra::app::caps {
namespace {

namespace fs = std::filesystem;
using testing::error_json;
using novra::caps::localfs::localfs_install_archive;
using assets::tar::testing::files_under;
using assets::tar::testing::read_text;
using assets::tar::testing::write_text;

// How the check names the group of a folder made by this test.
std::string group_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  const struct group* g = ::getgrgid(st.st_gid);
  return "group " + (g ? std::string(g->gr_name) : std::to_string(st.st_gid));
}

class LocalfsInstall : public testing::LocalfsCommands {
 protected:
  LocalfsInstall() {
    write_text(src_ / "bin/run.sh", "#!/bin/sh\n");
    write_text(src_ / "README", "read me");
    fs::create_directories(src_ / "empty");
    archive_b64_ = core::base64_encode(assets::tar::testing::gnu_targz_of(src_, {"."}));
    // The mode is set outright because create_directories obeys the umask: 002 would leave 0775, a
    // mode that a test below expects to be refused.
    fs::create_directories(picked_);
    ::chmod(picked_.c_str(), 0755);
  }

  // Reads archive_b64_ at the time of the call, so a test that swaps the archive must do so before
  // calling this.
  nlohmann::json args(const std::string& subdir, bool overwrite, const std::string& chip = "tool") const {
    return {{"pluginId", chip}, {"subdir", subdir}, {"format", "targz"}, {"dataB64", archive_b64_}, {"overwrite", overwrite}};
  }

  // Answers are compared as text, so the ordered type keeps the keys as written here; plain json
  // would sort them. An empty reason leaves the key out altogether.
  std::string result(const std::string& status, const fs::path& installed, unsigned files,
                     const std::string& reason = "") const {
    nlohmann::ordered_json r = {{"status", status}, {"installedPath", installed.string()}, {"pickedDir", picked_.string()},
                                {"fileCount", files}};
    if (!reason.empty()) r["reason"] = reason;
    return "ok:" + r.dump();
  }

  fs::path src_ = dir_ / "src";
  fs::path picked_ = dir_ / "tools";
  std::string archive_b64_;
};

TEST_F(LocalfsInstall, RefusalsBeforeAnyDialog) {
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string answer;
  };
  auto with = [&](const std::string& key, nlohmann::json value) {
    auto a = args("x", false);
    a[key] = std::move(value);
    return a;
  };
  // The character ! is ASCII 33, hence symbol 33 at offset 0. QUI would be valid as QUI=, so it
  // fails for its missing padding alone.
  const std::vector<Case> cases = {
      {"chip without the capability", args("x", false, "bare"),
       error_json("permissionDenied", "plugin 'bare' did not declare the 'localfs' capability")},
      {"unknown chip", args("x", false, "ghost"), error_json("invalidArgument", "plugin 'ghost' is not installed / not compatible")},
      {"format in capitals", with("format", "TARGZ"), error_json("invalidArgument", "unsupported archive format (expected targz)")},
      {"format with one capital", with("format", "Targz"), error_json("invalidArgument", "unsupported archive format (expected targz)")},
      {"other format", with("format", "zip"), error_json("invalidArgument", "unsupported archive format (expected targz)")},
      {"bad base64", with("dataB64", "!!!!"), error_json("invalidArgument", "bad base64 archive: Invalid symbol 33, offset 0.")},
      {"unpadded base64", with("dataB64", "QUI"), error_json("invalidArgument", "bad base64 archive: Invalid padding")},
  };
  for (const Case& c : cases) EXPECT_EQ(run("caps_localfs_install_archive", c.args), c.answer) << c.name;
  // A refusal given after the dialog would have the same text, so this count is what proves the
  // order.
  EXPECT_EQ(dialogs_shown(), 0u);
  EXPECT_TRUE(fs::is_empty(picked_));
}

TEST_F(LocalfsInstall, CancelledDialogAnswersNull) {
  cancel_next_dialog();
  EXPECT_EQ(run("caps_localfs_install_archive", args("x", false)), "ok:null");
  EXPECT_EQ(dialogs_shown(), 1u);
  EXPECT_TRUE(fs::is_empty(picked_));
}

TEST_F(LocalfsInstall, InstallsIntoTheCleanedFolderName) {
  pick(picked_);
  // The outer spaces and the ../../ are dropped and the inner space becomes a dash. The count of 2
  // stands for README and bin/run.sh; folders are not counted.
  const fs::path target = picked_ / "My-Tool";
  EXPECT_EQ(run("caps_localfs_install_archive", args("  ../../My Tool  ", false)), result("installed", target, 2));
  EXPECT_EQ(files_under(target), (std::vector<std::string>{"README=read me", "bin/run.sh=#!/bin/sh\n"}));
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  EXPECT_EQ(files_under(picked_).size(), 2u);  // nothing beside the install folder
}

TEST_F(LocalfsInstall, ExistingInstallKeptOrReplaced) {
  const fs::path target = picked_ / "tool";
  write_text(target / "old.txt", "old");

  pick(picked_);
  EXPECT_EQ(run("caps_localfs_install_archive", args("tool", false)), result("exists", target, 0));
  EXPECT_EQ(files_under(target), std::vector<std::string>{"old.txt=old"});

  pick(picked_);
  EXPECT_EQ(run("caps_localfs_install_archive", args("tool", true)), result("installed", target, 2));
  // old.txt must be gone: an overwrite replaces the folder and does not merge into it.
  EXPECT_EQ(files_under(target), (std::vector<std::string>{"README=read me", "bin/run.sh=#!/bin/sh\n"}));
}

TEST_F(LocalfsInstall, ReplacingALinkedInstallRemovesOnlyTheLink) {
  const fs::path elsewhere = dir_ / "elsewhere";
  write_text(elsewhere / "precious.txt", "keep");
  fs::create_directory_symlink(elsewhere, picked_ / "tool");
  pick(picked_);
  EXPECT_EQ(run("caps_localfs_install_archive", args("tool", true)), result("installed", picked_ / "tool", 2));
  EXPECT_FALSE(fs::is_symlink(picked_ / "tool"));
  // The exact list catches two mistakes: deleting through the link would lose precious.txt, and
  // unpacking through it would add README here.
  EXPECT_EQ(files_under(elsewhere), std::vector<std::string>{"precious.txt=keep"});
}

TEST_F(LocalfsInstall, RefusesFoldersBroadGroupsCanWrite) {
  struct Case {
    mode_t mode;
    std::string reason;
  };
  // 0777 lets others and the group write, so both are named, others first. 01757 gives the group
  // 5, no write bit, so others alone are named, and the sticky bit does not excuse it. 0775 leaves
  // just the group.
  const std::vector<Case> cases = {
      {0777, "writable by others, " + group_of(picked_)},
      {01757, "writable by others"},
      {0775, "writable by " + group_of(picked_)},
  };
  write_text(picked_ / "existing" / "old.txt", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ::chmod(picked_.c_str(), c.mode);
    pick(picked_);
    EXPECT_EQ(run("caps_localfs_install_archive", args("fresh", false)), result("refused_insecure_dir", picked_ / "fresh", 0, c.reason));
    EXPECT_FALSE(fs::exists(picked_ / "fresh"));
    // The check comes before the existing-folder answer, and before an overwrite.
    pick(picked_);
    EXPECT_EQ(run("caps_localfs_install_archive", args("existing", true)),
              result("refused_insecure_dir", picked_ / "existing", 0, c.reason));
    EXPECT_EQ(read_text(picked_ / "existing" / "old.txt"), "old");
  }
}

TEST_F(LocalfsInstall, ChecksTheFolderALinkLeadsTo) {
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  const fs::path link = dir_ / "link-to-open";
  fs::create_directory_symlink(open, link);
  dialogs_.push(std::vector<fs::path>{link});
  // Built by hand because result() fills in picked_. The paths keep the link as chosen, while the
  // reason describes the folder behind it.
  nlohmann::ordered_json r = {{"status", "refused_insecure_dir"}, {"installedPath", (link / "x").string()},
                              {"pickedDir", link.string()}, {"fileCount", 0}, {"reason", "writable by others, " + group_of(open)}};
  EXPECT_EQ(run("caps_localfs_install_archive", args("x", false)), "ok:" + r.dump());
}

TEST_F(LocalfsInstall, PickedPathMustBeAFolder) {
  write_text(dir_ / "file.txt", "x");
  for (const fs::path& p : {dir_ / "file.txt", dir_ / "missing"}) {
    dialogs_.push(std::vector<fs::path>{p});
    EXPECT_EQ(run("caps_localfs_install_archive", args("x", false)), error_json("invalidArgument", "chosen path is not a folder"));
  }
}

TEST_F(LocalfsInstall, UnsafeArchiveEndsTheInstallAndKeepsWhatCameBefore) {
  // Entries are unpacked in archive order with no rollback: first.txt is written, the second entry
  // ends the run, and never.txt is not reached.
  archive_b64_ = core::base64_encode(
      assets::tar::testing::python_targz("    add_file(t, 'first.txt', b'1')\n    add_file(t, '../escape.txt')\n    add_file(t, 'never.txt')\n"));
  pick(picked_);
  EXPECT_EQ(run("caps_localfs_install_archive", args("tool", false)), error_json("invalidArgument", "archive contains an unsafe path"));
  // Seen from tool, ../escape.txt would land in picked_, so listing all of picked_ would show it.
  EXPECT_EQ(files_under(picked_), std::vector<std::string>{"tool/first.txt=1"});
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
}

TEST_F(LocalfsInstall, BodyRefusesWhatIsNotAnArchive) {
  // Takes the folder and the raw bytes, so neither the dialog nor base64 is involved. Bytes that
  // are no gzip give io, while the unsafe path above gives invalidArgument.
  auto r = localfs_install_archive(picked_, "tool", "not gzip at all", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, core::ApiErrorCode::io);
  EXPECT_TRUE(fs::is_directory(picked_ / "tool"));  // made before unpacking, left as it is
}

}  // namespace
}  // namespace novra::app::caps
