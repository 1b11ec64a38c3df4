/*
 * Exercises the pool's write functions against a fresh scratch directory in every test, and checks
 * both the returned value and the files left on disk. Writes by content return a hash and store
 * under a folder named by its first two characters, while writes by name put the file directly in
 * the given folder. Streamed content is pulled from a pattern source or pushed through a writer,
 * and its hash is compared with that of a whole-buffer write. Recursive, sorted directory listings
 * show whether temporary files or extra entries remain.
 */
#include "novra-assets/pool.hpp"

#include <sys/stat.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "novra-assets/hash.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// The span borrows the string's storage, so the string has to outlive its use. A temporary passed
// inside a call expression lives until that full expression ends.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Folders are listed as well as files, so one stored file in a shard gives two entries. Sorting is
// needed because directory iteration has no specified order and the tests compare whole vectors.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A source that hands out `total` bytes of a repeating pattern, optionally
// failing after `fail_after` bytes.
PoolByteSource pattern_source(std::uint64_t total, std::uint64_t fail_after = UINT64_MAX) {
  // The lambda below captures by value and cannot modify its captures, so the position sits behind
  // a shared pointer. Copies of one source therefore advance the same counter.
  auto sent = std::make_shared<std::uint64_t>(0);
  return [=](std::span<std::uint8_t> into) -> std::expected<std::size_t, AssetError> {
    // The limit is tested before a chunk is made and does not shorten the chunk. With a 65536-byte
    // buffer and a limit of 200000, the call at 196608 still fills the buffer and the call at
    // 262144 fails.
    if (*sent >= fail_after) return std::unexpected(AssetError{"connection reset"});
    const std::uint64_t left = total - *sent;
    // Once everything is sent, left is 0 and the source returns 0, which marks the end of the
    // stream.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.size()));
    // Each byte depends on its absolute position, so the content is the same however the reader
    // sizes its chunks. Position 9 gives 279, stored as 23.
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((*sent + i) * 31);
    *sent += n;
    return n;
  };
}

TEST(PoolWriteBytes, StoresOnceUnderTheHashInItsShard) {
  ScratchDir dir;
  const std::string bytes = "hello pool";
  auto first = pool_write_bytes(dir.path(), as_bytes(bytes), "bin");
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, blake3_hex(as_bytes(bytes)));
  const fs::path stored = dir / first->substr(0, 2) / (*first + ".bin");
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(testing::read_file(stored), bytes);

  // A second write of the same content touches nothing.
  struct stat before {};
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  auto second = pool_write_bytes(dir.path(), as_bytes(bytes), "bin");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  struct stat after {};
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  // Renaming a new file over the path would normally change its inode, which a comparison of
  // contents alone would not reveal.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{first->substr(0, 2), first->substr(0, 2) + "/" + *first + ".bin"}));
}

TEST(PoolWriteBytes, ExtensionIsUsedUnchangedAndEmptyBytesAreStored) {
  ScratchDir dir;
  const std::string bytes = "same";
  const std::string h = pool_write_bytes(dir.path(), as_bytes(bytes), "png").value();
  // The hash covers the bytes and not the extension, so both calls return the same value while two
  // files are stored.
  EXPECT_EQ(pool_write_bytes(dir.path(), as_bytes(bytes), "PNG").value(), h);
  EXPECT_TRUE(fs::exists(dir / h.substr(0, 2) / (h + ".png")));
  EXPECT_TRUE(fs::exists(dir / h.substr(0, 2) / (h + ".PNG")));

  const std::string empty_hash = pool_write_bytes(dir.path(), {}, "blob").value();
  EXPECT_EQ(empty_hash, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(fs::file_size(dir / "af" / (empty_hash + ".blob")), 0u);
}

TEST(PoolWriteBytes, UncreatableShardGivesTheMkdirError) {
  ScratchDir dir;
  testing::write_file(dir / "file", "x");
  // The root here is a regular file, so no folder can be created beneath it, whatever permissions
  // the test runs with.
  auto r = pool_write_bytes(dir / "file", as_bytes(std::string("abc")), "bin");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("pool_write_bytes: mkdir: ")) << r.error().text;
}

TEST(PoolWriteNamed, LeavesAnExistingFileAndNoTemporaries) {
  ScratchDir dir;
  testing::write_file(dir / "a.jpg", "old");
  // An existing name counts as success, so the result does not tell the caller whether its own
  // bytes were stored.
  ASSERT_TRUE(pool_write_named(dir.path(), "a.jpg", as_bytes(std::string("new")), "make_thumb").has_value());
  EXPECT_EQ(testing::read_file(dir / "a.jpg"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(PoolWriteNamed, FailingWriteNamesTheContext) {
  ScratchDir dir;
  // A write by name does not create its folder, unlike the stream test below, which starts without
  // its "blobs" folder.
  auto r = pool_write_named(dir / "missing-folder", "a.png", as_bytes(std::string("x")), "make_thumb");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("make_thumb: tmp write: ")) << r.error().text;
}

TEST(PoolWriteNamed, ConcurrentWritersOfOneNameLeaveOneCompleteFile) {
  // Many threads of one process store the same name at once; each uses its
  // own temporary file, so the stored file is always whole.
  ScratchDir dir;
  const std::string big(4 << 20, 'z');
  for (int round = 0; round < 5; ++round) {
    // A new name per round means the target is missing when the threads start, so they race to
    // create it.
    const std::string name = "n" + std::to_string(round) + ".png";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        if (!pool_write_named(dir.path(), name, as_bytes(big), "make_thumb")) ++failures;
      });
    // The threads use name, big and failures by reference, so they must end before the checks and
    // before those locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(testing::read_file(dir / name), big);
  }
  for (const auto& n : names_in(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST(PoolCommitTemp, TargetThatAppearedMeanwhileWinsAndTheTemporaryGoes) {
  ScratchDir dir;
  testing::write_file(dir / ".t.tmp-1-0", "mine");
  testing::write_file(dir / "t", "theirs");
  ASSERT_TRUE(pool_commit_temp(dir / ".t.tmp-1-0", dir / "t", "ctx").has_value());
  EXPECT_EQ(testing::read_file(dir / "t"), "theirs");
  EXPECT_FALSE(fs::exists(dir / ".t.tmp-1-0"));

  // A failing rename with no target is an error that names the context.
  auto r = pool_commit_temp(dir / ".gone.tmp", dir / "gone", "ctx");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("ctx: pool rename: ")) << r.error().text;
}

TEST(PoolReplaceNamed, ReplacesTheStoredFile) {
  ScratchDir dir;
  testing::write_file(dir / "x.jpg", "damaged");
  ASSERT_TRUE(pool_replace_named(dir.path(), "x.jpg", as_bytes(std::string("fresh")), "make_thumb").has_value());
  EXPECT_EQ(testing::read_file(dir / "x.jpg"), "fresh");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.jpg"});
}

TEST(PoolWriteStream, StoresUpToTheCapAndRefusesOneByteMore) {
  ScratchDir dir;
  const std::uint64_t cap = kPoolDownloadCap;
  // The expected message further down spells out this number, so a changed cap stops the build
  // here instead of failing after a long write.
  static_assert(kPoolDownloadCap == 536870912);
  auto exact = pool_write_stream(dir / "blobs", pattern_source(cap), "bin", cap);
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(exact->bytes, cap);
  const fs::path stored = dir / "blobs" / exact->hash.substr(0, 2) / (exact->hash + ".bin");
  EXPECT_EQ(fs::file_size(stored), cap);
  // Hashing the stored file again checks what reached the disk, independently of the hash computed
  // while streaming.
  EXPECT_EQ(asset_hash_file(stored).value(), exact->hash);
  // Frees 512 MiB before the second stream, which may write as much again.
  fs::remove(stored);

  auto over = pool_write_stream(dir / "blobs", pattern_source(cap + 1), "bin", cap);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "stream exceeds the 536870912-byte cap");
  // The first store's shard folder is still there, so the listing is searched for temporary names
  // and not expected to be empty.
  for (const auto& n : names_in(dir / "blobs")) EXPECT_EQ(n.find(".stream.tmp-"), std::string::npos) << n;
}

TEST(PoolWriteStream, FailingSourceLeavesNothingBehind) {
  ScratchDir dir;
  // The cap of 1 << 30 lies above the total of 1 << 20, so the source's error is what ends the
  // stream, after some bytes were already delivered.
  auto r = pool_write_stream(dir.path(), pattern_source(1 << 20, 200000), "bin", 1 << 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "pool_write_stream: read: connection reset");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PoolWriteStream, SameContentAsWriteBytes) {
  ScratchDir dir;
  std::string bytes(300000, '\0');
  // Same formula as pattern_source, so both routes store identical bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  auto streamed = pool_write_stream(dir.path(), pattern_source(bytes.size()), "bin", bytes.size());
  ASSERT_TRUE(streamed.has_value()) << streamed.error().text;
  EXPECT_EQ(streamed->hash, pool_write_bytes(dir.path(), as_bytes(bytes), "bin").value());
  EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the shard and one stored file
}

TEST(PoolStreamWriter, PushedBytesAndAbandonedWriters) {
  ScratchDir dir;
  {
    // The cap equals the 6 + 4 bytes pushed below, so this also covers a writer filled exactly.
    auto writer = PoolStreamWriter::open(dir.path(), 10).value();
    ASSERT_TRUE(writer.append(as_bytes(std::string("hello "))).has_value());
    ASSERT_TRUE(writer.append(as_bytes(std::string("pool"))).has_value());
    auto stored = writer.commit("txt").value();
    EXPECT_EQ(stored.bytes, 10u);
    EXPECT_EQ(stored.hash, pool_write_bytes(dir.path(), as_bytes(std::string("hello pool")), "txt").value());
  }
  auto stored_names = names_in(dir.path());
  {
    auto over = PoolStreamWriter::open(dir.path(), 10).value();
    ASSERT_TRUE(over.append(as_bytes(std::string("0123456789"))).has_value());
    EXPECT_EQ(over.append(as_bytes(std::string("x"))).error().text, "stream exceeds the 10-byte cap");
    // Checked while the writer is still in scope: the refused append itself removes the temporary
    // file, not the destructor.
    EXPECT_EQ(names_in(dir.path()), stored_names);
    // Ten valid bytes were accepted earlier, but after a refused append they must not be stored as
    // if they were the complete content.
    EXPECT_FALSE(over.commit("bin").has_value());
  }
  {
    auto abandoned = PoolStreamWriter::open(dir.path(), 10).value();
    ASSERT_TRUE(abandoned.append(as_bytes(std::string("part"))).has_value());
    EXPECT_EQ(names_in(dir.path()).size(), stored_names.size() + 1);  // its temporary file
  }
  // The writer went out of scope without a commit, and its destructor took the temporary file with
  // it.
  EXPECT_EQ(names_in(dir.path()), stored_names);
}

}  // namespace
}  // namespace novra::assets
