/*
 * Tests packing a picked folder into a gzipped tar. The usual path queues a folder on the scripted
 * dialog, runs the command, decodes the base64 answer and compares GNU tar's listing with an exact
 * list, so entry order, modes and owners are checked together. The name rules are also tested
 * directly, and the permission test calls the packer without the command table so that it can run
 * as another user. A folder must be queued before the command runs, because the dialog answers
 * from that queue.
 */
#include "novra-caps/localfs/folder_pack.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-assets/tar/unpack.hpp"
#include "src/caps/tests/localfs_command_fixture.hpp"
#include "novra-assets/tests/tar_test_support.hpp"
#include "testing/unprivileged.hpp"

namespace novra::app::caps {
namespace {

namespace fs = std::filesystem;
using testing::error_json;
using novra::caps::localfs::localfs_pack_skips;
using novra::caps::localfs::localfs_pick_folder_pack;
using assets::tar::testing::files_under;
using assets::tar::testing::tar_listing;
using assets::tar::testing::write_text;

class LocalfsPack : public testing::LocalfsCommands {
 protected:
  LocalfsPack() : LocalfsCommands(novra::testing::ScratchDir::Reach::everyone) {}

  // Packs `folder` through the command; the archive's listing by GNU tar.
  std::vector<std::string> pack_listing(const fs::path& folder, std::string* name = nullptr, unsigned* files = nullptr) {
    pick(folder);
    const std::string answer = run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}});
    EXPECT_TRUE(answer.starts_with("ok:{")) << answer;
    if (!answer.starts_with("ok:{")) return {};
    // ordered_json keeps the keys as they stand in the text. Plain json would sort them, and the
    // check of the key order below would then say nothing about the answer.
    auto pack = nlohmann::ordered_json::parse(answer.substr(3));
    std::vector<std::string> keys;
    for (auto it = pack.begin(); it != pack.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "format", "dataB64", "fileCount"}));
    EXPECT_EQ(pack["format"], "targz");
    if (name) *name = pack["name"];
    if (files) *files = pack["fileCount"];
    auto bytes = core::base64_decode(pack["dataB64"].get<std::string>());
    EXPECT_TRUE(bytes.has_value());
    // Kept for tests that look inside the archive after the listing. A failed decode has already
    // been reported and leaves this empty, so the bytes of an earlier pack cannot be mistaken for
    // this one's.
    last_archive_ = bytes.value_or("");
    return tar_listing(last_archive_);
  }
  // Only a path at this point: each test creates the folder by writing files into it or by making
  // the directory itself.
  fs::path folder_ = dir_ / "pack";
  std::string last_archive_;
};

TEST_F(LocalfsPack, LeavesOutCachesVersionControlAndLeftovers) {
  for (const char* f : {"a.txt", ".git/config", "src/main.py", "src/__pycache__/main.cpython-312.pyc", "Thumbs.db", "notes.txt~",
                        "build.swp"})
    write_text(folder_ / f, std::string("content of ") + f);
  std::string name;
  unsigned files = 0;
  // The owner and group are 0/0 whichever user runs the test. The picked folder's own entry ends
  // in a slash, while the folders inside it are stored without one.
  const std::vector<std::string> expected = {
      "drwxr-xr-x 0/0 pack/",
      "-rw-r--r-- 0/0 pack/a.txt",
      "drwxr-xr-x 0/0 pack/src",
      "-rw-r--r-- 0/0 pack/src/main.py",
  };
  EXPECT_EQ(pack_listing(folder_, &name, &files), expected);
  EXPECT_EQ(name, "pack");
  // Only files count, so a.txt and src/main.py give 2 although the archive has four entries.
  EXPECT_EQ(files, 2u);
}

TEST(LocalfsPackSkips, RulesByNameAndKind) {
  struct Case {
    std::string name;
    bool folder;
    bool skipped;
  };
  // Letter case does not matter, as NODE_MODULES and x.PYC show. Cache and version control names
  // are left out as files too, while the rules for leftovers such as Thumbs.db, a trailing ~ or
  // .pyc spare folders. Only the last extension counts, and it needs a stem before it: x.pyc.txt
  // and a file named just .pyc stay.
  const std::vector<Case> cases = {
      {"__pycache__", true, true},  {"NODE_MODULES", true, true}, {".Git", true, true},      {".git", false, true},
      {".pytest_cache", true, true}, {".mypy_cache", false, true}, {".DS_Store", false, true}, {".ds_store", true, false},
      {"Thumbs.db", false, true},   {"Desktop.INI", false, true}, {"notes~", false, true},   {"backup~", true, false},
      {"x.PYC", false, true},       {"x.pyo", false, true},       {"x.Swp", false, true},    {".pyc", false, false},
      {"x.pyc", true, false},       {"x.pyc.txt", false, false},  {"git", true, false},      {"src", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(localfs_pack_skips(c.name, c.folder), c.skipped) << c.name << (c.folder ? " (folder)" : " (file)");
}

TEST_F(LocalfsPack, OrderIsByBytesAFolderBeforeItsContents) {
  for (const char* f : {"a.txt", "B.txt", "b/z.txt", "b/A.txt", "ba.txt", ".pyc", "x.PYC", "c/.git"}) write_text(folder_ / f, "x");
  fs::create_directories(folder_ / "empty");
  // Byte order puts '.' before capitals and capitals before small letters. The contents of b
  // follow b at once, ahead of its sibling ba.txt. The folder c stays although its only file,
  // .git, is left out.
  const std::vector<std::string> expected = {
      "drwxr-xr-x 0/0 pack/",        "-rw-r--r-- 0/0 pack/.pyc",    "-rw-r--r-- 0/0 pack/B.txt",
      "-rw-r--r-- 0/0 pack/a.txt",   "drwxr-xr-x 0/0 pack/b",       "-rw-r--r-- 0/0 pack/b/A.txt",
      "-rw-r--r-- 0/0 pack/b/z.txt", "-rw-r--r-- 0/0 pack/ba.txt",  "drwxr-xr-x 0/0 pack/c",
      "drwxr-xr-x 0/0 pack/empty",
  };
  unsigned files = 0;
  EXPECT_EQ(pack_listing(folder_, nullptr, &files), expected);
  EXPECT_EQ(files, 6u);
}

TEST_F(LocalfsPack, NamesComeFromTheFolder) {
  struct Case {
    std::string folder;
    std::string name;
  };
  // A space becomes a dash and a trailing slash makes no difference. A name of dots alone, or one
  // that is not valid UTF-8, gives the fallback "Plugin".
  const std::vector<Case> cases = {{"my tool", "my-tool"}, {"my tool/", "my-tool"}, {"...", "Plugin"}, {"\xff\xfe", "Plugin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = dir_.path() / c.folder;
    write_text(folder / "f.txt", "x");
    std::string name;
    const auto listing = pack_listing(folder, &name);
    EXPECT_EQ(name, c.name);
    ASSERT_EQ(listing.size(), 2u);
    // The name in the answer is also the archive's top folder, so the cleaned name must show in
    // the entries and not the name on disk.
    EXPECT_EQ(listing[0], "drwxr-xr-x 0/0 " + c.name + "/");
    EXPECT_EQ(listing[1], "-rw-r--r-- 0/0 " + c.name + "/f.txt");
    fs::remove_all(folder);
  }
}

TEST_F(LocalfsPack, EmptyAndSkippedPickedFolders) {
  fs::create_directories(folder_);
  // Starts at a value the pack cannot give, so the zero below must have come from the answer.
  unsigned files = 9;
  EXPECT_EQ(pack_listing(folder_, nullptr, &files), std::vector<std::string>{"drwxr-xr-x 0/0 pack/"});
  EXPECT_EQ(files, 0u);

  // A picked folder that the rules leave out gives an archive with no entry.
  const fs::path modules = dir_ / "node_modules";
  write_text(modules / "x.js", "x");
  std::string name;
  // The skip rules apply to the picked folder itself, unlike the empty folder above, which still
  // gets its own entry. The name is reported all the same.
  EXPECT_EQ(pack_listing(modules, &name, &files), std::vector<std::string>{});
  EXPECT_EQ(name, "node_modules");
  EXPECT_EQ(files, 0u);
}

TEST_F(LocalfsPack, FollowsLinksAndRefusesLoopsAndBrokenOnes) {
  const fs::path elsewhere = dir_ / "elsewhere";
  write_text(elsewhere / "inner.txt", "inner");
  write_text(folder_ / "a.txt", "a");
  fs::create_directory_symlink(elsewhere, folder_ / "linked");
  fs::create_symlink(folder_ / "a.txt", folder_ / "same.txt");
  // Links are stored as what they point to: linked becomes a real folder with its contents, and
  // same.txt a regular file.
  const std::vector<std::string> expected = {
      "drwxr-xr-x 0/0 pack/",
      "-rw-r--r-- 0/0 pack/a.txt",
      "drwxr-xr-x 0/0 pack/linked",
      "-rw-r--r-- 0/0 pack/linked/inner.txt",
      "-rw-r--r-- 0/0 pack/same.txt",
  };
  EXPECT_EQ(pack_listing(folder_), expected);

  // A broken link inside a left-out folder is never reached...
  fs::create_directories(folder_ / ".git");
  // This link stays in place for the rest of the test, so the loop case below also depends on .git
  // not being entered.
  fs::create_symlink(dir_ / "nowhere", folder_ / ".git" / "broken");
  EXPECT_EQ(pack_listing(folder_), expected);

  // ...but a broken link ends the pack even where its name would be left out.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const std::string base = folder_.string();
  // Each case plants one fault just before its pack. The loop link is made through linked, so on
  // disk it lies in elsewhere, but the message gives the path as the walk reached it.
  const std::vector<Case> cases = {
      {"broken link", [&] { fs::create_symlink(dir_ / "nowhere", folder_ / "node_modules"); },
       "IO error for operation on " + base + "/node_modules: No such file or directory (os error 2)"},
      {"loop", [&] { fs::create_directory_symlink(folder_, folder_ / "linked" / "back"); },
       "File system loop found: " + base + "/linked/back points to an ancestor " + base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    pick(folder_);
    EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}}), error_json("io", c.message));
    // Removes the link itself, not its target. A fault left behind could end the next case's pack
    // with the wrong message.
    fs::remove(c.name == "loop" ? elsewhere / "back" : folder_ / "node_modules");
  }
}

TEST_F(LocalfsPack, RoundTripKeepsContentLongNamesAndReadOnlyModes) {
  // With "pack/deep/" in front the path is 134 bytes, more than the 100 that a tar header's name
  // field holds, which forces the long-name record checked below.
  const std::string long_name = std::string(120, 'n') + ".txt";
  write_text(folder_ / "deep" / long_name, "long");
  write_text(folder_ / "big.bin", std::string(200000, '\x7f') + "end");
  write_text(folder_ / "locked.txt", "ro");
  write_text(folder_ / "empty.txt", "");
  ::chmod((folder_ / "locked.txt").c_str(), 0444);
  fs::create_directories(folder_ / "frozen");
  ::chmod((folder_ / "frozen").c_str(), 0555);
  // The modes of locked.txt and frozen come through as set, 0444 and 0555, and are not reset to
  // common defaults.
  const std::vector<std::string> expected = {
      "drwxr-xr-x 0/0 pack/",
      "-rw-r--r-- 0/0 pack/big.bin",
      "drwxr-xr-x 0/0 pack/deep",
      "-rw-r--r-- 0/0 pack/deep/" + long_name,
      "-rw-r--r-- 0/0 pack/empty.txt",
      "dr-xr-xr-x 0/0 pack/frozen",
      "-r--r--r-- 0/0 pack/locked.txt",
  };
  EXPECT_EQ(pack_listing(folder_), expected);

  // GNU headers with a long-name record, two zero blocks at the end, one
  // gzip member: checked by Python's own readers.
  auto check = assets::tar::testing::run_tool({"python3", "-c",
                                  "import gzip, sys, tarfile, io, zlib\n"
                                  "packed = sys.stdin.buffer.read()\n"
                                  "d = zlib.decompressobj(31)\n"
                                  "raw = d.decompress(packed)\n"
                                  "assert d.eof and d.unused_data == b'', 'one gzip member'\n"
                                  "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                                  "deflated = c.compress(raw) + c.flush()\n"
                                  "assert packed[:3] == b'\\x1f\\x8b\\x08', 'gzip header'\n"
                                  "assert deflated in packed, 'compression level 6'\n"
                                  "assert len(raw) % 512 == 0 and raw[-1024:] == bytes(1024), 'end blocks'\n"
                                  "assert raw[257:265] == b'ustar  \\0', 'GNU magic'\n"
                                  "assert b'././@LongLink' in raw, 'long-name record'\n"
                                  "t = tarfile.open(fileobj=io.BytesIO(raw))\n"
                                  "print(t.getmember('pack/deep/" + long_name + "').size, t.getmember('pack/big.bin').size)\n"},
                                 last_archive_);
  // A failed assertion in the script ends it with a nonzero code. There, 31 makes zlib expect a
  // gzip wrapper and -15 makes a bare deflate stream, so the recompressed data can be searched for
  // between the header and trailer of the packed bytes.
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "4 200003\n");

  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  auto unpacked = assets::tar::targz_unpack_guarded(last_archive_, out);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
  // The four files: big.bin, the long name, empty.txt and locked.txt. Folders are not counted here
  // either.
  EXPECT_EQ(*unpacked, 4u);
  ::chmod((folder_ / "frozen").c_str(), 0755);
  EXPECT_EQ(files_under(out / "pack"), files_under(folder_));
}

TEST_F(LocalfsPack, UnreadableEntriesEndThePack) {
  ::chmod(dir_.path().c_str(), 0755);
  write_text(folder_ / "ok.txt", "x");
  write_text(folder_ / "secret.txt", "x");
  ::chmod((folder_ / "secret.txt").c_str(), 0600);
  // A second folder separates the two kinds of failure: secret.txt can be listed but not opened,
  // while closed cannot be listed at all.
  fs::create_directories(dir_ / "other" / "closed");
  write_text(dir_ / "other" / "readable.txt", "x");
  ::chmod((dir_ / "other" / "closed").c_str(), 0700);
  ::chmod((dir_ / "other").c_str(), 0755);
  // Reduces the result to one string, either "packed" or the error message, so that success and
  // failure are compared in the same way.
  auto as_nobody = [](const fs::path& picked) {
    return novra::testing::run_as_nobody([&] {
      auto r = localfs_pick_folder_pack(picked);
      return r ? std::string("packed") : r.error().message;
    });
  };
  // A file that cannot be opened gives the bare system message, whereas a folder that cannot be
  // read gives its path as well.
  EXPECT_EQ(as_nobody(folder_), "Permission denied (os error 13)");
  EXPECT_EQ(as_nobody(dir_ / "other"),
            "IO error for operation on " + (dir_ / "other" / "closed").string() + ": Permission denied (os error 13)");
  // As a check on the check: what nobody can read packs.
  ::chmod((folder_ / "secret.txt").c_str(), 0644);
  EXPECT_EQ(as_nobody(folder_), "packed");
}

TEST_F(LocalfsPack, EntryNamesMustBeUnicode) {
  write_text(folder_ / "ok.txt", "x");
  // The single byte e9 is not valid UTF-8. In the message it appears as the bytes ef bf bd, the
  // replacement character, so the error text itself stays valid.
  write_text(folder_ / "caf\xe9.txt", "latin-1 name");
  pick(folder_);
  EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}}),
            error_json("io", "path is not valid Unicode: " + folder_.string() + "/caf\xef\xbf\xbd.txt"));
  // The same name left out by a rule is never looked at.
  fs::rename(folder_ / "caf\xe9.txt", folder_ / "caf\xe9.txt~");
  EXPECT_EQ(pack_listing(folder_), (std::vector<std::string>{"drwxr-xr-x 0/0 pack/", "-rw-r--r-- 0/0 pack/ok.txt"}));
}

TEST_F(LocalfsPack, GateDialogAndFolderChecks) {
  EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "bare"}}),
            error_json("permissionDenied", "plugin 'bare' did not declare the 'localfs' capability"));
  // The capability check comes before the dialog, so a chip without the right never makes one
  // appear.
  EXPECT_EQ(dialogs_shown(), 0u);
  cancel_next_dialog();
  // Cancelling is not an error: the answer is a successful null.
  EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}}), "ok:null");
  write_text(dir_ / "file.txt", "x");
  pick(dir_ / "file.txt");
  EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}}), error_json("invalidArgument", "chosen path is not a folder"));
  // A shell without dialogs: the dialog's failure is the answer, for both commands.
  app_.dialogs = nullptr;
  // Uses the chip that holds the capability, so the call gets past the gate and reaches the dialog
  // step.
  const std::string no_dialogs = error_json("internal", "file dialogs are not available");
  EXPECT_EQ(run("caps_localfs_pick_folder_pack", {{"pluginId", "tool"}}), no_dialogs);
  EXPECT_EQ(run("caps_localfs_install_archive",
                {{"pluginId", "tool"}, {"subdir", "x"}, {"format", "targz"}, {"dataB64", ""}, {"overwrite", false}}),
            no_dialogs);
}

}  // namespace
}  // namespace novra::app::caps
