/*
 * Runs wipe_local_data and remove_path_no_follow against real folder trees in a scratch directory,
 * then checks both the report and what is left on disk. The fixture builds a context whose folders
 * lie in that directory; tests change its data root, identifier or contents before a wipe, whose
 * second argument picks sign-out (false) or removal of the whole device (true). A file outside the
 * targets, with planted links leading to its folder, shows whether a link was followed. The last
 * tests check report merging and path comparison without touching the disk.
 */
#include "novra-stores/wipe.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "novra-stores/path_rules.hpp"
#include "novra-stores/tree_removal.hpp"
#include "platform/unique_fd.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

namespace novra::stores {
namespace {
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the scratch tree and the context start fresh
// every time. A test that needs another data root or identifier copies c_ and changes the copy,
// which leaves c_ usable for naming the real folders.
class Wipe : public ::testing::Test {
 protected:
  Wipe() {
    auto base = dir_.path();
    c_.identifier = "com.example.novra";
    c_.home = base / "home";
    c_.roaming = c_.home / ".local/share";
    c_.local = c_.roaming;  // one folder on Linux
    c_.config = c_.home / ".config";
    c_.cache = c_.home / ".cache";
    c_.temp = base / "tmp";
    c_.program_data = base / "pd";
    c_.data_root = c_.roaming / "Novra";
    // The data root is left out of this list on purpose of the tests: it comes into being only
    // when a test writes below it, so write_file has to make missing parent folders.
    for (const auto& p : {c_.home, c_.roaming, c_.config, c_.cache, c_.temp, c_.program_data}) fs::create_directories(p);
    // Something outside every target that links must not lead into.
    write_file(base / "elsewhere/precious.txt", "keep");
  }
  std::string s(const fs::path& p) const { return p.string(); }
  // Mode 0444 takes write permission from the file, not from its folder. Deleting a name on POSIX
  // needs only the folder's permission, so a wipe must still manage to remove such a file.
  void read_only_file(const fs::path& p) {
    write_file(p, "ro");
    ::chmod(p.c_str(), 0444);
  }

  ScratchDir dir_;
  WipeContext c_;
};

TEST_F(Wipe, SignOutRemovesContentFoldersAndTemporaryEntries) {
  auto root = c_.data_root;
  read_only_file(root / "plugins-data/chip/data.json");
  write_file(root / "knowledge/index.json", "[]");
  // The link lies inside a target, so the wipe must delete the link itself while the folder it
  // points to keeps its file.
  fs::create_directory_symlink(dir_ / "elsewhere", root / "knowledge/link");
  fs::create_directories(root / "artistvault/scopes");
  write_file(root / "open-files/a.png", "x");
  for (const char* keep : {"settings.json", "modules.json", "agent-mcp.json", "plugins/p/manifest.json"})
    write_file(root / keep, "{}");
  write_file(c_.temp / "novra-a", "t");
  // The upper-case name shows that the "novra-" prefix is matched without regard to case, and the
  // subfolder that a matching folder goes with its contents.
  fs::create_directories(c_.temp / "NOVRA-B/x");
  write_file(c_.temp / "novra", "not ours: no hyphen");
  write_file(c_.temp / "sub/novra-c", "not a direct entry");
  fs::create_symlink(dir_ / "elsewhere", c_.temp / "novra-link");

  WipeReport r = wipe_local_data(c_, false);
  // Content folders come first, in the wipe's own order rather than sorted. The temporary entries
  // follow in byte order: 'N' (0x4E) sorts before 'n' (0x6E), so NOVRA-B precedes novra-a.
  EXPECT_EQ(r.removed, (std::vector<std::string>{s(root / "plugins-data"), s(root / "knowledge"), s(root / "artistvault"),
                                                 s(root / "open-files"), s(c_.temp / "NOVRA-B"), s(c_.temp / "novra-a"),
                                                 s(c_.temp / "novra-link")}));
  EXPECT_EQ(r.missing, 1u);  // novrasync
  EXPECT_TRUE(r.failed.empty());
  EXPECT_TRUE(r.refused.empty());
  for (const char* keep : {"settings.json", "modules.json", "agent-mcp.json", "plugins/p/manifest.json"})
    EXPECT_TRUE(fs::exists(root / keep)) << keep;
  EXPECT_TRUE(fs::exists(c_.temp / "novra"));
  EXPECT_TRUE(fs::exists(c_.temp / "sub/novra-c"));
  EXPECT_EQ(read_file(dir_ / "elsewhere/precious.txt"), "keep");

  WipeReport again = wipe_local_data(c_, false);
  EXPECT_TRUE(again.removed.empty());
  // The first run removed four of the five content folders and counted the fifth as missing, so
  // now all five are. Temporary entries that are gone add nothing to the count.
  EXPECT_EQ(again.missing, 5u);
}

TEST_F(Wipe, RemoveDeviceTakesTheWholeRootAndTheIdentifierFolders) {
  read_only_file(c_.data_root / "settings.json");
  fs::create_directory_symlink(dir_ / "elsewhere", c_.data_root / "junction");
  write_file(c_.roaming / "com.example.novra/cache.bin", "x");
  write_file(c_.config / "com.example.novra.backup", "x");  // identifier followed by "."
  write_file(c_.config / "com.example.novrax", "not ours");
  // local and roaming are the same folder in this fixture, so this file lands inside the data root
  // and is already gone when its own turn comes.
  write_file(c_.local / "Novra/dcc-relay.json", "{}");
  write_file(c_.temp / "novra-run", "x");

  WipeReport r = wipe_local_data(c_, true);
  // For the same reason the identifier folder under roaming is listed once, not a second time for
  // local.
  EXPECT_EQ(r.removed, (std::vector<std::string>{s(c_.data_root), s(c_.roaming / "com.example.novra"), s(c_.temp / "novra-run")}));
  // config/<id> and cache/<id> do not exist; the relay file went with the data root.
  EXPECT_EQ(r.missing, 3u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_TRUE(r.failed.empty());
  EXPECT_FALSE(fs::exists(c_.data_root));
  EXPECT_TRUE(fs::exists(c_.config / "com.example.novra.backup"));  // not a target in this mode
  EXPECT_TRUE(fs::exists(c_.config / "com.example.novrax"));
  EXPECT_EQ(read_file(dir_ / "elsewhere/precious.txt"), "keep");
}

TEST_F(Wipe, SafetyRules) {
  // An override whose name lacks the product name is never removed, nor anything in it.
  WipeContext other = c_;
  other.data_root = dir_ / "Data";
  other.data_root_override = true;
  write_file(other.data_root / "knowledge/x", "x");
  WipeReport r = wipe_local_data(other, false);
  // In sign-out mode the refusal is reported per content folder, hence five entries for one
  // unsuitable root. With true, below, the root itself is the refused path.
  EXPECT_EQ(r.refused.size(), 5u);
  EXPECT_TRUE(fs::exists(other.data_root / "knowledge/x"));
  EXPECT_EQ(wipe_local_data(other, true).refused.front(), s(other.data_root));

  // An override named after the product qualifies wherever it lies; temp entries are then left alone.
  WipeContext named = c_;
  named.data_root = dir_ / "Novra-Test";
  named.data_root_override = true;
  write_file(named.data_root / "a", "a");
  write_file(c_.temp / "novra-keep", "x");
  WipeReport n = wipe_local_data(named, true);
  EXPECT_EQ(n.removed.front(), s(named.data_root));
  EXPECT_TRUE(fs::exists(c_.temp / "novra-keep"));

  // The home folder as data root: a protected folder lies inside it.
  WipeContext home = c_;
  home.data_root = c_.home;
  EXPECT_EQ(wipe_local_data(home, true).refused.front(), s(c_.home));

  // A relative root is refused; so are identifier folders for an identifier without a dot.
  WipeContext rel = c_;
  // The name "Novra" would qualify, so being relative is what gets this root refused. The
  // identifier yields three refused folders rather than four because roaming and local coincide.
  rel.data_root = "Novra";
  rel.identifier = "novra";
  WipeReport rr = wipe_local_data(rel, true);
  EXPECT_EQ(rr.refused, (std::vector<std::string>{"Novra", s(c_.roaming / "novra"), s(c_.config / "novra"),
                                                  s(c_.cache / "novra")}));
}

// A read-only mount makes deletion fail even for root, which plain permission bits would not do.
// Both files are written before the mount, since nothing can be created under locked afterwards.
TEST_F(Wipe, PartialFailureKeepsGoingAndNamesTheFirstError) {
  auto locked = c_.data_root / "knowledge/locked";
  write_file(locked / "inside.txt", "x");
  write_file(c_.data_root / "knowledge/other.txt", "y");
  // Two calls are needed because Linux ignores MS_RDONLY when a bind mount is first made; the
  // remount then applies it to this mount alone.
  if (::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "needs to mount a read-only folder (root)";
  WipeReport r = wipe_local_data(c_, false);
  ::umount(locked.c_str());
  // The mount is undone before this line because a failing ASSERT leaves the test at once, and a
  // folder that is still mounted could not be deleted with the scratch tree.
  ASSERT_EQ(r.failed.size(), 1u);
  // The text has three parts: the target, the entry that failed first, and its error. The folders
  // above inside.txt cannot be removed either, but those later errors do not replace the first.
  EXPECT_EQ(r.failed[0], s(c_.data_root / "knowledge") + ": " + s(locked / "inside.txt") + ": Read-only file system");
  EXPECT_FALSE(fs::exists(c_.data_root / "knowledge/other.txt"));
}

TEST_F(Wipe, PathsWithDotPartsAreRefused) {
  // Each data root means the real one, reached another way; none is touched.
  write_file(c_.data_root / "knowledge/x", "x");
  // fs::path's operator/ does not normalise, so the dot parts survive into the data root. The last
  // component is still "Novra" and the override flag is set, so only the dot parts can be the
  // ground for refusal.
  for (const fs::path& root : {c_.roaming / "." / "Novra", c_.roaming / "knowledge" / ".." / "Novra",
                               c_.home / ".local/./share/Novra"}) {
    SCOPED_TRACE(root.string());
    WipeContext dotted = c_;
    dotted.data_root = root;
    dotted.data_root_override = true;
    WipeReport full = wipe_local_data(dotted, true);
    ASSERT_FALSE(full.refused.empty());
    EXPECT_EQ(full.refused.front(), s(root));
    EXPECT_TRUE(full.removed.empty());
    WipeReport sign_out = wipe_local_data(dotted, false);
    EXPECT_EQ(sign_out.refused.size(), 5u);
    EXPECT_TRUE(sign_out.removed.empty());
    EXPECT_TRUE(fs::exists(c_.data_root / "knowledge/x"));
  }
}

TEST_F(Wipe, TemporaryEntriesOfOtherUsersStay) {
  // Only root may give files to another user, so the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files owned by another user";
  write_file(c_.temp / "novra-mine", "x");
  write_file(c_.temp / "novra-theirs", "x");
  fs::create_directories(c_.temp / "Novra-Theirs-Dir/inside");
  fs::create_symlink(dir_ / "elsewhere", c_.temp / "novra-their-link");
  // lchown changes the owner of the link itself; chown would follow it and change the elsewhere
  // folder, leaving the link ours.
  for (const char* name : {"novra-theirs", "Novra-Theirs-Dir", "novra-their-link"})
    ASSERT_EQ(::lchown((c_.temp / name).c_str(), testing::kNobody, testing::kNobody), 0) << name;
  // An entry of ours inside a folder of theirs is no direct entry: not a target either.
  write_file(c_.temp / "Novra-Theirs-Dir/novra-x", "x");

  WipeReport r = wipe_local_data(c_, false);
  EXPECT_EQ(r.removed, std::vector<std::string>{s(c_.temp / "novra-mine")});
  EXPECT_TRUE(r.failed.empty());
  EXPECT_TRUE(r.refused.empty());
  for (const char* name : {"novra-theirs", "Novra-Theirs-Dir/inside", "Novra-Theirs-Dir/novra-x", "novra-their-link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(c_.temp / name))) << name;
}

// Made from descriptors: a path of this length cannot be handed to mkdir.
void make_deep_tree(const fs::path& top, int levels, const std::string& name) {
  // Each step creates one folder relative to the open descriptor and then moves into it, so no
  // call sees more than a single name. The ASSERT macros return only from this helper, not from
  // the test that calls it.
  fs::create_directories(top);
  platform::UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd.get(), name.c_str(), 0700), 0);
    // The right-hand side runs first, so openat still uses the parent's descriptor before the
    // assignment replaces it.
    fd = platform::UniqueFd(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
  }
  platform::UniqueFd file(::openat(fd.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  // A link at the bottom, pointing out of the tree.
  ASSERT_EQ(::symlinkat((top.parent_path().parent_path() / "elsewhere").c_str(), fd.get(), "out"), 0);
}

TEST_F(Wipe, TreesDeeperThanPathMaxGoWhole) {
  const std::string name(200, 'd');
  // With a PATH_MAX of 4096 this gives 20 + 5 = 25 levels. Each adds 200 characters and a slash,
  // so the names alone come to 25 * 201 = 5025, past the limit. One name of 200 stays under the
  // usual limit of 255 for a component.
  const int levels = PATH_MAX / 200 + 5;
  make_deep_tree(c_.data_root / "knowledge", levels, name);
  ASSERT_GT(levels * (name.size() + 1), std::size_t{PATH_MAX});
  WipeReport r = wipe_local_data(c_, false);
  // A failure text would contain the full path of thousands of characters, so only its first 300
  // are printed.
  EXPECT_TRUE(r.failed.empty()) << (r.failed.empty() ? "" : r.failed.front().substr(0, 300));
  EXPECT_EQ(r.removed.front(), s(c_.data_root / "knowledge"));
  EXPECT_FALSE(fs::exists(c_.data_root / "knowledge"));
  EXPECT_EQ(read_file(dir_ / "elsewhere/precious.txt"), "keep");
  if (fs::exists(c_.data_root / "knowledge")) (void)remove_path_no_follow(c_.data_root / "knowledge");
}

TEST_F(Wipe, AFolderSwappedForALinkIsNotEntered) {
  // Between reading a folder's metadata and opening it, the folder is moved
  // away and a link to somewhere else takes its place.
  auto target = c_.data_root / "knowledge";
  write_file(target / "inner/a.txt", "a");
  write_file(target / "b.txt", "b");
  bool swapped = false;
  // The hook is called for target first and then for inner, after inner's metadata has said
  // "folder". Swapping at that point makes the following open meet a link, which must be unlinked
  // while the moved folder keeps a.txt.
  auto removal = remove_path_no_follow(target, [&](const std::string& folder) {
    if (folder != s(target / "inner") || swapped) return;
    swapped = true;
    fs::rename(target / "inner", dir_ / "moved-inner");
    fs::create_directory_symlink(dir_ / "elsewhere", target / "inner");
  });
  EXPECT_TRUE(swapped);
  EXPECT_EQ(removal.outcome, PathRemoval::Outcome::removed) << removal.error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(read_file(dir_ / "elsewhere/precious.txt"), "keep");
  EXPECT_EQ(read_file(dir_ / "moved-inner/a.txt"), "a");

  // The same at the top: the target itself becomes a link.
  write_file(target / "c.txt", "c");
  // The first removal took target away, so write_file has created it anew. Here the hook fires on
  // the first folder, before anything in it has been deleted, so c.txt must survive in the moved
  // folder.
  auto top = remove_path_no_follow(target, [&](const std::string& folder) {
    if (folder != s(target)) return;
    fs::rename(target, dir_ / "moved-top");
    fs::create_directory_symlink(dir_ / "elsewhere", target);
  });
  EXPECT_EQ(top.outcome, PathRemoval::Outcome::removed) << top.error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(read_file(dir_ / "elsewhere/precious.txt"), "keep");
  EXPECT_EQ(read_file(dir_ / "moved-top/c.txt"), "c");
}

TEST(WipeReports, MergeAppendsInOrder) {
  // The missing counts add up, 3 + 2 = 5, while each list gets the second report's entries after
  // its own. An empty list on either side leaves the other's entries as they are.
  WipeReport a{{"a"}, 3, {"fa"}, {}, {"n1"}};
  merge_wipe_reports(a, WipeReport{{"b", "c"}, 2, {}, {"r"}, {"n2"}});
  EXPECT_EQ(a, (WipeReport{{"a", "b", "c"}, 5, {"fa"}, {"r"}, {"n1", "n2"}}));
  EXPECT_EQ(core::json::to_text(a, core::json::Style::Compact).value(),
            R"({"removed":["a","b","c"],"missing":5,"failed":["fa"],"refused":["r"],"notes":["n1","n2"]})");
}

// Comparison goes by whole components and is case-sensitive. A path counts as inside itself, and
// "/data2" is not inside "/data" although the text begins the same way. Sorting puts 'B' (0x42)
// before 'a' (0x61) and a folder before its contents.
TEST(PathRules, ComponentWise) {
  EXPECT_TRUE(path_equal("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(path_equal("/a/B", "/a/b"));
  EXPECT_TRUE(path_inside("/data/x", "/data"));
  EXPECT_TRUE(path_inside("/data", "/data/"));
  EXPECT_FALSE(path_inside("/data2", "/data"));
  std::vector<fs::path> v{"/b", "/a/z", "/a", "/B"};
  sort_paths(v);
  EXPECT_EQ(v, (std::vector<fs::path>{"/B", "/a", "/a/z", "/b"}));
}

}  // namespace
}  // namespace novra::stores
