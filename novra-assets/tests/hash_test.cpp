/*
 * Compares the digest of a file with answers reached by other routes: the b3sum program run on the
 * same path, blake3_hex over the same bytes in memory, and one fixed digest. Tests that need b3sum
 * skip themselves where it is not installed, while the others run everywhere. The last tests check
 * that a failed hash carries the system's own error code.
 */
#include "novra-assets/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

namespace novra::assets {
namespace {

using testing::ScratchDir;

// With --no-names the output is the digest alone, so dropping the line ending leaves a string that
// compares directly with the hasher's.
std::string b3sum_of(const std::filesystem::path& path) {
  auto r = testing::run_program({"b3sum", "--no-names", path.string()});
  EXPECT_EQ(r.exit_code, 0);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

// The fixed seed gives the same bytes on each run, so a failure at one size can be reproduced.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

constexpr std::size_t kMiB = 1 << 20;

std::string digest_of(const std::string& bytes) {
  return blake3_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Sizes around BLAKE3's 1 KiB chunks and the 256 KiB read buffer, and a few
// MiB.
TEST(AssetHashFile, EqualsB3sumAcrossSizes) {
  if (!testing::program_available("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  ScratchDir dir;
  // The last size, 4 * kMiB + 1025, is sixteen full buffers, then one whole chunk and a single
  // byte of the next.
  const std::size_t sizes[] = {0,        1,    1023,     1024,          1025,           kMiB / 4 - 1,
                               kMiB / 4, kMiB / 4 + 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17, 4 * kMiB + 1025};
  for (std::size_t size : sizes) {
    const auto path = dir / ("f" + std::to_string(size));
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    testing::write_file(path, bytes);
    auto hash = asset_hash_file(path);
    ASSERT_TRUE(hash.has_value()) << hash.error().message();
    EXPECT_EQ(*hash, b3sum_of(path)) << size;
    EXPECT_EQ(*hash, digest_of(bytes)) << size;
    EXPECT_EQ(hash->size(), 64u);
  }
}

// What is not a regular file is read as a stream: a pipe carrying several
// buffers' worth, and a device.
TEST(AssetHashFile, PipesAndDevicesAreRead) {
  ScratchDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = random_bytes(5 * kMiB + 3, 11);
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs its own thread
  // while this one hashes. The temporary stream closes at the end of the statement, which gives
  // the reader its end of file.
  std::jthread writer([&] { std::ofstream(fifo, std::ios::binary).write(bytes.data(), bytes.size()); });
  auto piped = asset_hash_file(fifo);
  writer.join();
  ASSERT_TRUE(piped.has_value()) << piped.error().message();
  EXPECT_EQ(*piped, digest_of(bytes));

  EXPECT_EQ(asset_hash_file("/dev/null").value(), digest_of(""));
}

TEST(AssetHashFile, EmptyFileGivesTheDigestOfEmptyInput) {
  ScratchDir dir;
  testing::write_file(dir / "empty", "");
  EXPECT_EQ(asset_hash_file(dir / "empty").value(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(AssetHashFile, LargeFilesEqualB3sum) {
  if (!testing::program_available("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  ScratchDir dir;
  // A sparse 1 GiB file (mostly holes, a few written bytes) and 100 MiB of noise.
  const auto sparse = dir / "sparse";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file writes no data; the holes read back as zeros.
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    // A few bytes far inside the holes make the digest depend on their position, so a hasher that
    // lost or moved them would differ from b3sum.
    ASSERT_EQ(::pwrite(fd, "novra", 5, 123456789), 5);
    ::close(fd);
  }
  EXPECT_EQ(asset_hash_file(sparse).value(), b3sum_of(sparse));

  const auto noise = dir / "noise";
  testing::write_file(noise, random_bytes(100u << 20, 7));
  EXPECT_EQ(asset_hash_file(noise).value(), b3sum_of(noise));
}

TEST(AssetHashFile, GivesTheSystemErrorUnchanged) {
  ScratchDir dir;
  auto missing = asset_hash_file(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto folder = asset_hash_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(AssetHashFile, UnreadableFileFailsAtOpen) {
  // Root can open a file whatever its mode, so the check means something only for an ordinary
  // user. The outcome of the rerun stands for the whole test, and only not_root goes on to the
  // body below.
  switch (testing::rerun_as_unprivileged()) {
    case testing::Unprivileged::passed: return;
    case testing::Unprivileged::failed: FAIL() << "the run as an unprivileged user failed";
    case testing::Unprivileged::unreachable: GTEST_SKIP() << "this build is not reachable by an unprivileged user";
    case testing::Unprivileged::not_root: break;
  }
  ScratchDir dir;
  const auto path = dir / "locked";
  testing::write_file(path, "secret");
  // The mode is cleared after the content is written, since an ordinary user could not open the
  // file for writing afterwards.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto hash = asset_hash_file(path);
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error(), std::errc::permission_denied);
}

}  // namespace
}  // namespace novra::assets
