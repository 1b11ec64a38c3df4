/*
 * Exercises the cook cache's eviction, pruning, use marker, size count and folder locations on
 * real files in a scratch directory. Sparse files give entries sizes of whole GiB, and explicitly
 * set timestamps stand in for age, so no test has to sleep to get an order. Folders are filled
 * first and dated last, because creating something in a folder moves that folder's own
 * modification time. The bound is 2 GiB, as ExactlyAtTheBoundNothingGoes asserts, so three entries
 * of 1 GiB force exactly one out.
 */
#include "novra-substance/cook_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::substance {
namespace {

namespace fs = std::filesystem;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using SysTime = std::chrono::system_clock::time_point;

// The 64-bit type matters more than the shift: it keeps 3 * kGiB and 5 * kGiB from wrapping at 32
// bits.
constexpr std::uint64_t kGiB = 1u << 30;

SysTime at_seconds(double s) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::duration<double>(s)));
}

// Times must not lie before the epoch, since a negative fraction would give a negative nanosecond
// field, which utimensat refuses.
void set_times(const fs::path& p, SysTime mtime, std::optional<SysTime> atime = std::nullopt) {
  auto spec = [](SysTime t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  };
  // The access time comes first in the array; UTIME_OMIT leaves it as it is when no atime is
  // given.
  const timespec times[2] = {atime ? spec(*atime) : timespec{0, UTIME_OMIT}, spec(mtime)};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A sparse file: its recorded size costs no disk space.
void sparse_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p.string()); }
  fs::resize_file(p, size);
}

// An entry holding one map of `size` bytes, last used at `used` seconds
// after the epoch (through ".used", or the folder's own time when absent).
fs::path entry(const fs::path& cache, const std::string& name, std::uint64_t size,
               std::optional<double> used, double folder_time = 0) {
  const fs::path e = cache / name;
  sparse_file(e / "cooks" / "1" / "basecolor.png", size);
  if (used) {
    { std::ofstream((e / ".used").string()); }
    set_times(e / ".used", at_seconds(*used));
  }
  // Must stay last: creating "cooks" and ".used" above has already moved the folder's time to now.
  set_times(e, at_seconds(folder_time));
  return e;
}

TEST(SbsCacheEvict, OldestEntriesGoUntilTheBoundHoldsSparingTheKeptOne) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const auto e1 = entry(cache, "local-00000001", kGiB, 1);
  const auto e2 = entry(cache, "local-00000002", kGiB, 2);
  const auto e3 = entry(cache, "local-00000003", kGiB, 3);
  // The total is 3 GiB. e1 is the oldest but is the kept entry, so e2 goes next, and at 2 GiB the
  // eviction stops before e3.
  sbs_cache_evict(cache, e1);
  EXPECT_TRUE(fs::exists(e1));
  EXPECT_FALSE(fs::exists(e2));
  EXPECT_TRUE(fs::exists(e3));
}

TEST(SbsCacheEvict, ExactlyAtTheBoundNothingGoes) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const auto a = entry(cache, "a", kGiB, 1);
  const auto b = entry(cache, "b", kGiB - 100, 2);
  // Brings b to 1 GiB and the sum to the bound exactly. The file lands in "cooks/1", so the times
  // set on b itself stay.
  sparse_file(b / "cooks" / "1" / "normal.png", 100);
  ASSERT_EQ(sbs_dir_size(a) + sbs_dir_size(b), kSbsCacheBound);
  sbs_cache_evict(cache, dir / "elsewhere");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

TEST(SbsCacheEvict, EntryWithoutUsedMarkerIsAgedByItsFolder) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const auto no_marker = entry(cache, "no-marker", kGiB, std::nullopt, 1);
  const auto marked = entry(cache, "marked", kGiB, 5, 0);  // the marker wins over the folder's 0
  const auto recent = entry(cache, "recent", kGiB, 20);
  // The ages in use are 1, 5 and 20, so no_marker goes. Were "marked" aged by its folder's 0
  // instead, it would be the oldest and go in its place.
  sbs_cache_evict(cache, dir / "elsewhere");
  EXPECT_FALSE(fs::exists(no_marker));
  EXPECT_TRUE(fs::exists(marked));
  EXPECT_TRUE(fs::exists(recent));
}

TEST(SbsCacheEvict, PartialFoldersAndLooseFiles) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const SysTime now = std::chrono::system_clock::now();
  // The cut falls between 3600.5 and 3601 seconds of age. A folder dated 600 seconds ahead of the
  // clock counts as young, and the bare prefix with nothing after it is still treated as a partial
  // folder.
  struct Partial {
    const char* name;
    std::chrono::duration<double> age;
    bool survives;
  } partials[] = {
      {".partial-a-v1-1", std::chrono::duration<double>(3600.5), true},
      {".partial-b-v1-2", std::chrono::duration<double>(3601.0), false},
      {".partial-c-v1-3", std::chrono::duration<double>(-600.0), true},
      {".partial-", std::chrono::duration<double>(7200.0), false},
  };
  for (const auto& p : partials) {
    // Huge, but never counted towards the bound.
    sparse_file(cache / p.name / "pkg.sbsar", 3 * kGiB);
    set_times(cache / p.name,
              now - std::chrono::duration_cast<SysTime::duration>(p.age));
  }
  sparse_file(cache / "loose.bin", 3 * kGiB);
  const auto only = entry(cache, "local-0000000a", kGiB, 1);

  // Only the 1 GiB of `only` counts here. If the loose file or a surviving partial folder were
  // added, the total would pass the bound and `only` would be evicted.
  sbs_cache_evict(cache, dir / "elsewhere");
  for (const auto& p : partials) EXPECT_EQ(fs::exists(cache / p.name), p.survives) << p.name;
  EXPECT_TRUE(fs::exists(cache / "loose.bin"));
  EXPECT_TRUE(fs::exists(only));
}

TEST(SbsCacheEvict, EntriesOfRunningCooksAreSpared) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const auto oldest = entry(cache, "local-00000001", kGiB, 1);
  const auto older = entry(cache, "local-00000002", kGiB, 2);
  const auto newest = entry(cache, "local-00000003", kGiB, 3);
  const fs::path running[] = {oldest};
  // Two of the three are protected, one as the kept entry and one as running, so the middle one
  // goes although it is not the oldest.
  sbs_cache_evict(cache, newest, running);
  EXPECT_TRUE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newest));
}

// A link planted in the cache (to a folder outside it, or inside an entry's
// cooks) is never counted, taken for an entry or followed by a removal.
TEST(SbsCacheEvict, LinksAreNeverFollowed) {
  ScratchDir dir;
  const fs::path cache = dir / "cache";
  const fs::path outside = dir / "precious";
  sparse_file(outside / "keep.bin", 3 * kGiB);
  fs::create_directories(cache);
  // The link carries a name in the form of a real entry, so the name alone cannot tell it from
  // one.
  fs::create_directory_symlink(outside, cache / "local-deadbeef");
  const auto e = entry(cache, "local-00000001", kGiB, 1);
  fs::create_directory_symlink(outside, e / "cooks" / "0");
  sbs_cache_evict(cache, dir / "elsewhere");
  EXPECT_TRUE(fs::exists(outside / "keep.bin"));
  EXPECT_TRUE(fs::is_symlink(cache / "local-deadbeef"));
  EXPECT_TRUE(fs::exists(e)) << "the link's 3 GiB must not count towards the bound";
  // A symbolic link's recorded size is the length of its target text, so the link adds those few
  // bytes and nothing of the 3 GiB behind it.
  EXPECT_EQ(sbs_dir_size(e), kGiB + fs::read_symlink(e / "cooks" / "0").string().size());

  // Folders 1 to 4 are more than the two that pruning keeps, so it has to remove some while the
  // link "0" lies among them.
  for (int i = 2; i <= 4; ++i) fs::create_directories(e / "cooks" / std::to_string(i));
  sbs_cooks_prune(e);
  EXPECT_TRUE(fs::exists(outside / "keep.bin"));
  EXPECT_TRUE(fs::is_symlink(e / "cooks" / "0"));
}

TEST(SbsCacheEvict, MissingCacheIsNoError) {
  ScratchDir dir;
  // Eviction must not create the cache as a side effect either.
  sbs_cache_evict(dir / "absent", dir / "absent" / "x");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(SbsCooksPrune, KeepsTheTwoNewestCookFolders) {
  ScratchDir dir;
  const fs::path e = dir / "entry";
  for (auto [name, t] : {std::pair{"c5", 5.0}, std::pair{"c9", 9.0}, std::pair{"c7", 7.0}}) {
    fs::create_directories(e / "cooks" / name / "maps");
    // Dated after "maps" is created inside it, which would otherwise reset the time.
    set_times(e / "cooks" / name, at_seconds(t));
  }
  { std::ofstream((e / "cooks" / "note.txt").string()); }
  // The note is older than all the folders, yet it stays because loose files are no candidates for
  // pruning.
  set_times(e / "cooks" / "note.txt", at_seconds(1));
  sbs_cooks_prune(e);
  EXPECT_FALSE(fs::exists(e / "cooks" / "c5"));
  EXPECT_TRUE(fs::exists(e / "cooks" / "c9"));
  EXPECT_TRUE(fs::exists(e / "cooks" / "c7"));
  EXPECT_TRUE(fs::exists(e / "cooks" / "note.txt"));

  // With two folders left, a second run has nothing to remove; the call for a missing entry below
  // must pass quietly too.
  sbs_cooks_prune(e);
  EXPECT_TRUE(fs::exists(e / "cooks" / "c9"));
  EXPECT_TRUE(fs::exists(e / "cooks" / "c7"));
  sbs_cooks_prune(dir / "no-entry");
}

TEST(SbsCacheTouch, CreatesTheMarkerAndOnlyMovesItsTime) {
  ScratchDir dir;
  const fs::path e = dir / "cache" / "local-12345678";
  // Neither the entry nor its parent exists yet, so the touch has to create the folders as well as
  // the marker.
  sbs_cache_touch(e);
  ASSERT_TRUE(fs::is_regular_file(e / ".used"));
  EXPECT_EQ(fs::file_size(e / ".used"), 0u);

  const SysTime old_access = at_seconds(500);
  set_times(e / ".used", at_seconds(1000), old_access);
  // Five seconds of slack, because file timestamps can come from a coarser kernel clock and lag
  // slightly behind system_clock.
  const SysTime before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  sbs_cache_touch(e);
  EXPECT_EQ(fs::file_size(e / ".used"), 0u);
  EXPECT_GT(sbs_cache_last_used(e), before);
  struct stat st {};
  // Read with stat because std::filesystem has no call for the access time, which must still be
  // the 500 set above.
  ASSERT_EQ(::stat((e / ".used").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 500);

  // A marker that cannot be opened is skipped silently.
  const fs::path blocked = dir / "blocked";
  // A directory in the marker's place cannot be opened for writing even by root, whereas
  // permission bits would not stop root.
  fs::create_directories(blocked / ".used");
  sbs_cache_touch(blocked);
  EXPECT_TRUE(fs::is_directory(blocked / ".used"));
}

TEST(SbsCacheLastUsed, FallsBackToTheFolderThenTheEpoch) {
  ScratchDir dir;
  fs::create_directories(dir / "e");
  set_times(dir / "e", at_seconds(42));
  EXPECT_EQ(sbs_cache_last_used(dir / "e"), at_seconds(42));
  // A missing folder gives the epoch, which makes it older than anything with a real time.
  EXPECT_EQ(sbs_cache_last_used(dir / "missing"), SysTime{});
}

TEST(SbsDirSize, CountsRecordedSizesWithoutFollowingLinks) {
  ScratchDir dir;
  const fs::path root = dir / "root";
  sparse_file(root / "a.bin", 1000);
  sparse_file(root / "sub" / "b.bin", 234);
  sparse_file(dir / "outside" / "huge.bin", 5 * kGiB);
  fs::create_directory_symlink(dir / "outside", root / "link");
  const std::uint64_t link_size = fs::read_symlink(root / "link").string().size();
  EXPECT_EQ(sbs_dir_size(root), 1000 + 234 + link_size);
  EXPECT_EQ(sbs_dir_size(dir / "missing"), 0u);
}

TEST(SbsWorkDir, NewFoldersUnderThePrivateTemporaryRoot) {
  ScratchDir dir;
  // The XDG convention asks for a runtime directory that only its owner can access.
  fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  const fs::path root = dir.path() / "novra";
  auto a = sbs_work_dir("cook");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  auto b = sbs_work_dir("cook");
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_NE(*a, *b);
  for (const auto& p : {*a, *b}) {
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(p.parent_path(), root);
    EXPECT_TRUE(p.filename().string().starts_with("novra-sbs-cook-")) << p;
  }
  auto cache = sbs_cache_dir();
  ASSERT_TRUE(cache.has_value()) << cache.error().message;
  EXPECT_EQ(*cache, root / "novra-sbs-cache");
  // Asking for the cache's path does not create the folder.
  EXPECT_FALSE(fs::exists(*cache));
}

TEST(SbsWorkDir, UnusableTemporaryRootIsAnIoError) {
  ScratchDir dir;
  sparse_file(dir / "file", 1);
  // Without a runtime directory the root falls back to XDG_CACHE_HOME, here a regular file, so no
  // folder can be made beneath it. The message must name that path.
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv cache_home("XDG_CACHE_HOME", (dir / "file").c_str());
  for (auto r : {sbs_work_dir("render"), sbs_cache_dir()}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, core::ApiErrorCode::io);
    EXPECT_NE(r.error().message.find((dir / "file").string()), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().retryable, false);
  }
}

}  // namespace
}  // namespace novra::substance
