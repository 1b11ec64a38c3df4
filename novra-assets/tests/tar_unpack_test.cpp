/*
 * Archives made by GNU tar and by Python's tarfile go through targz_unpack_guarded, and what lands
 * on disk is compared with a list of "path=content" lines. The fixture puts a folder with one
 * known file beside the destination, so a write that leaves the destination shows up as a change
 * there. Table tests empty the destination before a case when they compare its contents, because a
 * refused archive leaves the entries unpacked before the refusal. The size limits are tested
 * through whole archives and also directly on unpack_allowance and UnpackBudget.
 */
#include "novra-assets/tar/unpack.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"
#include "novra-assets/tests/tar_test_support.hpp"

namespace novra::assets::tar {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::python_targz;
using testing::read_text;
using testing::write_text;

class LocalfsUnpack : public ::testing::Test {
 protected:
  // write_text creates the parent folder itself, so outside_ needs no create_directories call.
  LocalfsUnpack() {
    fs::create_directories(dest_);
    write_text(outside_ / "keep.txt", "untouched");
  }
  // Must stay declared before dest_ and outside_: members are initialised in declaration order,
  // and both paths are built from it.
  novra::testing::ScratchDir dir_;
  fs::path dest_ = dir_ / "dest";
  fs::path outside_ = dir_ / "outside";
};

TEST_F(LocalfsUnpack, UnpacksWhatGnuTarWrote) {
  const fs::path src = dir_ / "src";
  write_text(src / "a.txt", "alpha");
  write_text(src / "sub/\u00dcn\u00efcode \u2013 name.txt", "unicode");
  write_text(src / "sub/deeper/b.txt", std::string(70000, 'b'));  // more than one read block
  write_text(src / "run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((src / "run.sh").c_str(), 0755);
  fs::create_directories(src / "empty");
  // The target leads to the real keep.txt from src, and would from dest_ too, since both folders
  // sit directly in dir_.
  fs::create_symlink("../outside/keep.txt", src / "link");
  fs::create_hard_link(src / "a.txt", src / "hard.txt");
  // a.txt comes first, so hard.txt is stored as a link to it.
  const std::string archive = testing::gnu_targz_of(src, {"a.txt", "hard.txt", "run.sh", "sub", "empty", "link"});

  auto files = targz_unpack_guarded(archive, dest_);
  ASSERT_TRUE(files.has_value()) << files.error().message;
  // The four are a.txt, run.sh, sub/deeper/b.txt and the file with the Unicode name. Folders do
  // not count, so "sub" and "empty" add nothing.
  EXPECT_EQ(*files, 4u);  // links of either kind are skipped
  // Listed in the byte order that files_under sorts by: "sub/d" comes before the Unicode name,
  // whose first UTF-8 byte is above the ASCII letters.
  const std::vector<std::string> expected = {"a.txt=alpha", "run.sh=#!/bin/sh\necho hi\n",
                                             "sub/deeper/b.txt=" + std::string(70000, 'b'),
                                             "sub/\u00dcn\u00efcode \u2013 name.txt=unicode"};
  EXPECT_EQ(files_under(dest_), expected);
  // files_under reports files and links but no folders, so an empty folder needs its own check.
  EXPECT_TRUE(fs::is_directory(dest_ / "empty"));
  // symlink_status looks at the link itself. A plain exists on the path would follow it and miss a
  // link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "link")));
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "run.sh").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "scripts stay runnable";
}

TEST_F(LocalfsUnpack, HostileArchivesNeverWriteOutside) {
  const std::string outside = outside_.string();
  struct Case {
    std::string name;
    std::string body;          // python lines filling the archive `t`
    std::string error;         // empty: succeeds
    std::uint32_t files;       // when it succeeds
    // Filled for refused archives too, since unpacking stops at the bad entry and does not undo
    // the earlier ones.
    std::vector<std::string> left;  // what is under the destination afterwards
  };
  // Two cases show how skipped links work out. The link 'out' is not created, so 'out/keep.txt'
  // becomes a file in an ordinary folder of the destination and counts as 1. In the last case both
  // entries named 'x' are written, so the count is 2 though one file is left. The names './' and
  // '.' have no part left once dots are dropped, and they add nothing to the count.
  const std::vector<Case> cases = {
      {"absolute", "    add_file(t, '" + outside + "/evil')\n", "archive contains an unsafe path", 0, {}},
      {"parent", "    add_file(t, '../outside/evil')\n", "archive contains an unsafe path", 0, {}},
      {"parent inside", "    add_file(t, 'a/../../outside/evil')\n", "archive contains an unsafe path", 0, {}},
      {"earlier entries stay",
       "    add_file(t, 'ok.txt', b'ok')\n    add_file(t, '../evil')\n    add_file(t, 'late.txt')\n",
       "archive contains an unsafe path", 0, {"ok.txt=ok"}},
      {"unsafe link name", "    add_entry(t, '../ln', tarfile.SYMTYPE, '/etc')\n", "archive contains an unsafe path", 0, {}},
      {"symbolic link then a file through it",
       "    add_entry(t, 'out', tarfile.SYMTYPE, '" + outside + "')\n    add_file(t, 'out/keep.txt', b'pwned')\n",
       "", 1, {"out/keep.txt=pwned"}},
      {"hard link to a file outside", "    add_entry(t, 'h', tarfile.LNKTYPE, '" + outside + "/keep.txt')\n", "", 0, {}},
      {"devices and fifos", "    add_entry(t, 'fifo', tarfile.FIFOTYPE)\n    add_entry(t, 'chr', tarfile.CHRTYPE)\n", "", 0, {}},
      {"dot parts dropped", "    add_file(t, './a//b/./c.txt', b'c')\n    add_file(t, './', b'')\n    add_file(t, '.', b'')\n",
       "", 1, {"a/b/c.txt=c"}},
      {"a later file replaces an earlier one", "    add_file(t, 'x', b'first')\n    add_file(t, 'x', b'second')\n", "", 2,
       {"x=second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous case would otherwise appear in this case's listing.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    auto r = targz_unpack_guarded(python_targz(c.body), dest_);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.files);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), core::api_error_invalid_argument(c.error));
    }
    EXPECT_EQ(files_under(dest_), c.left);
    // Comparing the whole listing catches both a changed keep.txt and a new file beside it.
    EXPECT_EQ(files_under(outside_), std::vector<std::string>{"keep.txt=untouched"});
  }
}

// Here the links are on disk before unpacking starts, so skipping link entries in the archive is
// no help: the unpacker has to look at what already lies on the path.
TEST_F(LocalfsUnpack, LinksAlreadyInTheFolderAreNotFollowed) {
  fs::create_directory_symlink(outside_, dest_ / "out");
  fs::create_symlink(outside_ / "keep.txt", dest_ / "keep.txt");
  // The names in these archives are harmless in themselves, which is why the message differs from
  // the one for unsafe paths.
  const core::ApiError escapes = core::api_error_invalid_argument("archive entry escapes the install folder");
  // The three bodies cover a file below a linked folder, a new folder below a linked folder, and a
  // file whose own name is already a link. The destination is not reset in between, because the
  // links must still be there for the next body.
  for (const std::string body : {"    add_file(t, 'out/new.txt', b'pwned')\n", "    add_entry(t, 'out/sub', tarfile.DIRTYPE)\n",
                                 "    add_file(t, 'keep.txt', b'pwned')\n"}) {
    SCOPED_TRACE(body);
    auto r = targz_unpack_guarded(python_targz(body), dest_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), escapes);
    EXPECT_EQ(files_under(outside_), std::vector<std::string>{"keep.txt=untouched"});
  }
}

TEST_F(LocalfsUnpack, BrokenInputAndFileFailuresAreIoErrors) {
  const std::string good = python_targz("    add_file(t, 'a.txt', b'" + std::string(3000, 'a') + "')\n");
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // empty: any text
  };
  // In the last case 'a' is unpacked as a file, and 'a/b' then needs a folder of that name. Error
  // 20 is ENOTDIR on Linux.
  const std::vector<Case> cases = {
      {"not an archive", "hello, this is text", ""},
      {"empty", "", ""},
      {"truncated", good.substr(0, good.size() / 2), ""},
      {"file where a folder must go", python_targz("    add_file(t, 'a')\n    add_file(t, 'a/b')\n"),
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = targz_unpack_guarded(c.bytes, dest_);
    ASSERT_FALSE(r.has_value());
    // Damaged data and file system failures share the code io, unlike refused paths and sizes,
    // which are invalid arguments.
    EXPECT_EQ(r.error().code, core::ApiErrorCode::io);
    EXPECT_EQ(r.error().retryable, false);
    if (c.message.empty()) EXPECT_FALSE(r.error().message.empty());
    else EXPECT_EQ(r.error().message, c.message);
  }
}

// A small package of zeros that unpacks far past its size: refused at the
// entry's header, before a byte of it is on disk.
TEST_F(LocalfsUnpack, BombsAreRefusedBeforeTheirDataIsWritten) {
  // 80 << 20 is 83886080 bytes, above the 67108864 that an archive this small may unpack to. The
  // small a.txt in front shows that unpacking had begun when the refusal came.
  const std::string zeros = python_targz("    add_file(t, 'a.txt', b'a')\n    add_file(t, 'zeros.bin', bytes(80 << 20))\n");
  ASSERT_LT(zeros.size(), 1u << 20);
  auto r = targz_unpack_guarded(zeros, dest_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::api_error_invalid_argument(fmt::format(
                           "archive unpacks to more than 67108864 bytes, the most an archive of {} bytes may unpack to",
                           zeros.size())));
  // zeros.bin must be missing altogether, not present as an empty or partial file.
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{"a.txt=a"});

  // A sparse entry counts at the size it unpacks to, not the bytes it stores.
  const fs::path src = dir_ / "sparse";
  write_text(src / "hole.bin", "");
  // Growing the file this way leaves a hole, so the 8 GiB need not be written. The 64-bit operand
  // matters, as 8 << 30 does not fit in an int.
  fs::resize_file(src / "hole.bin", std::uint64_t{8} << 30);
  auto sparse = testing::run_tool({"tar", "--format=gnu", "--sparse", "-czf", "-", "-C", src.string(), "hole.bin"});
  ASSERT_EQ(sparse.code, 0) << sparse.err;
  ASSERT_LT(sparse.out.size(), 1u << 20);
  // a.txt from the first archive is still there and would spoil the final check for an empty
  // folder.
  fs::remove_all(dest_);
  fs::create_directories(dest_);
  r = targz_unpack_guarded(sparse.out, dest_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, core::ApiErrorCode::invalidArgument);
  EXPECT_TRUE(r.error().message.starts_with("archive unpacks to more than")) << r.error().message;
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{});
}

// Many entries that each fit add up: the file that passes the total is
// refused, and the ones before it stay (the caller cleans up).
TEST_F(LocalfsUnpack, TheBoundCountsEveryFile) {
  const std::string archive = python_targz(
      "    for i in range(5):\n"
      "        add_file(t, 'part%d.bin' % i, bytes(1 << 20))\n");
  // Three parts take 3145728 bytes and leave 10, so the fourth, of 1048576, does not fit. The huge
  // ratio keeps the limit from the archive's size well above max_total, so that max_total is the
  // one that decides.
  const UnpackLimits small{.max_total = (3u << 20) + 10, .max_ratio = 100000, .ratio_floor = 0};
  auto r = targz_unpack_guarded(archive, dest_, UnpackLayout::as_stored, small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, fmt::format("archive unpacks to more than {} bytes, the most an archive of {} bytes may unpack to",
                                           small.max_total, archive.size()));
  std::vector<std::string> names;
  // Directory iteration has no fixed order, hence the sort before comparing.
  for (const auto& e : fs::directory_iterator(dest_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"part0.bin", "part1.bin", "part2.bin"}));

  // Exactly the size of the five parts: reaching the limit is allowed, passing it is not.
  const UnpackLimits enough{.max_total = 5u << 20, .max_ratio = 100000, .ratio_floor = 0};
  auto whole = targz_unpack_guarded(archive, dest_, UnpackLayout::as_stored, enough);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(*whole, 5u);
}

TEST(UnpackLimits, AllowanceIsTheRatioBetweenTheFloorAndTheTotal) {
  constexpr std::uint64_t MiB = 1 << 20;
  const UnpackLimits production;
  // With the default limits the allowance is 100 times the archive size, held between 64 and 4096
  // MiB: 2 MiB gives 200 MiB, while 100 MiB would give 10000 and is cut to 4096. The largest
  // 64-bit size checks that the multiplication does not wrap around to a small allowance.
  struct Case {
    UnpackLimits limits;
    std::uint64_t archive;
    std::uint64_t allowance;
  } cases[] = {
      {production, 0, 64 * MiB},
      {production, 300, 64 * MiB},
      {production, 2 * MiB, 200 * MiB},
      {production, 40 * MiB, 4000 * MiB},
      {production, 100 * MiB, 4096 * MiB},
      {production, std::numeric_limits<std::uint64_t>::max(), 4096 * MiB},
      {{.max_total = 10, .max_ratio = 2, .ratio_floor = 0}, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(unpack_allowance(c.limits, c.archive), c.allowance);
    // The budget must agree with the function to the byte: the full allowance can be taken in one
    // go, and then not one byte more.
    UnpackBudget budget(c.limits, c.archive);
    EXPECT_TRUE(budget.take(c.allowance));
    EXPECT_FALSE(budget.take(1));
  }
}

}  // namespace
}  // namespace novra::assets::tar

namespace novra::assets::tar {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::python_targz;

TEST(TargzLayouts, PackedFoldersDropTheirTopFolder) {
  novra::testing::ScratchDir dir;
  const fs::path dest = dir / "dest";
  struct Case {
    std::string name;
    std::string body;
    UnpackLayout layout;
    std::string error;  // empty: succeeds
    std::uint32_t files;
    std::vector<std::string> left;
    // Folders expected to exist, which files_under cannot show.
    std::vector<std::string> folders = {};
  };
  const std::string unsafe = "archive contains an unsafe path";
  // Backslashes are escaped twice, once for C++ and once for Python: four in this source make one
  // in the entry name, so the share case's leading eight become two. Dot parts are removed before
  // the top folder is dropped, so './pkg/a.py' gives 'a.py' and not 'pkg/a.py'. A parent part is
  // refused even where the path would end up inside the destination, as in 'pkg/../x.py'. Drive
  // and share names are refused in the stored layout as well.
  const std::vector<Case> cases = {
      {"top folder dropped", "    add_file(t, 'pkg/a.py', b'a')\n    add_file(t, 'pkg/lib/util.py', b'u')\n",
       UnpackLayout::drop_top_folder, "", 2, {"a.py=a", "lib/util.py=u"}},
      {"files at the top level are skipped", "    add_file(t, 'a.py', b'a')\n    add_entry(t, 'pkg/', tarfile.DIRTYPE)\n",
       UnpackLayout::drop_top_folder, "", 0, {}},
      {"dot parts go before the top folder", "    add_file(t, './pkg/a.py', b'a')\n", UnpackLayout::drop_top_folder, "", 1,
       {"a.py=a"}},
      {"backslashes separate", "    add_file(t, 'pkg\\\\sub\\\\a.py', b'a')\n", UnpackLayout::drop_top_folder, "", 1,
       {"sub/a.py=a"}},
      {"two top folders merge", "    add_file(t, 'a/x.py', b'1')\n    add_file(t, 'b/x.py', b'2')\n",
       UnpackLayout::drop_top_folder, "", 2, {"x.py=2"}},
      {"empty folder", "    add_entry(t, 'pkg/empty/', tarfile.DIRTYPE)\n", UnpackLayout::drop_top_folder, "", 0, {}, {"empty"}},
      {"links skipped", "    add_entry(t, 'pkg/ln', tarfile.SYMTYPE, '/etc')\n    add_entry(t, 'pkg/h', tarfile.LNKTYPE, 'pkg/x')\n",
       UnpackLayout::drop_top_folder, "", 0, {}},
      {"parent part", "    add_file(t, 'pkg/ok.py', b'k')\n    add_file(t, 'pkg/../x.py')\n", UnpackLayout::drop_top_folder,
       unsafe, 0, {"ok.py=k"}},
      {"root", "    add_file(t, '/pkg/x.py')\n", UnpackLayout::drop_top_folder, unsafe, 0, {}},
      {"drive and root", "    add_file(t, 'C:/pkg/x.py')\n", UnpackLayout::drop_top_folder, unsafe, 0, {}},
      {"drive relative", "    add_file(t, 'C:pkg\\\\x.py')\n", UnpackLayout::as_stored, unsafe, 0, {}},
      {"share", "    add_file(t, '\\\\\\\\server\\\\share\\\\x.py')\n", UnpackLayout::as_stored, unsafe, 0, {}},
      {"backslash parent", "    add_file(t, 'a\\\\..\\\\..\\\\x.py')\n", UnpackLayout::as_stored, unsafe, 0, {}},
      {"stored layout keeps the folder", "    add_file(t, 'pkg\\\\a.py', b'a')\n", UnpackLayout::as_stored, "", 1,
       {"pkg/a.py=a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto r = targz_unpack_guarded(python_targz(c.body), dest, c.layout);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.files);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), core::api_error_invalid_argument(c.error));
    }
    EXPECT_EQ(files_under(dest), c.left);
    for (const std::string& f : c.folders) EXPECT_TRUE(fs::is_directory(dest / f)) << f;
    // The scratch folder holds dest and nothing else, so a file written one level up would raise
    // this count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing beside dest";
  }
}

}  // namespace
}  // namespace novra::assets::tar
