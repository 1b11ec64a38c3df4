/*
 * Checks the one-shot functions and the incremental Sha256 object against fixed digests, the
 * system's sha256sum and each other. The large sample passes through a temporary file, so that
 * test needs a shell that can find sha256sum. Reading a digest must leave the running state
 * usable.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace novra::platform {
namespace {

// 1 MiB and a bit, so that the oracle and the pieces below cross many blocks.
std::string sample_bytes() {
  // The i / 256 term shifts each run of 256 bytes, so byte 0 is 0 but byte 256 is 1; without it
  // the data would repeat every 256 bytes.
  std::string bytes;
  for (int i = 0; i < (1 << 20) + 77; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 256) % 256));
  return bytes;
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes;
    Sha256 h;
    h.update(c.bytes);
    EXPECT_EQ(h.digest_hex(), c.hex) << c.bytes;
  }
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256(abc)[0], 0xba);
  EXPECT_EQ(sha256_hex(std::span<const std::uint8_t>(abc)), cases[1].hex);
}

TEST(Sha256, PiecesAgreeWithSha256sum) {
  const std::string bytes = sample_bytes();
  const std::string path = ::testing::TempDir() + "/sha256_sample.bin";
  {
    // The inner scope closes the file, which flushes it, before sha256sum reads it.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("sha256sum '" + path + "'").c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
  // release() keeps the deleter from closing the pipe a second time; the direct call gives the
  // exit status.
  ASSERT_EQ(::pclose(pipe.release()), 0);
  std::remove(path.c_str());
  const std::string expected(line, 64);

  EXPECT_EQ(sha256_hex(bytes), expected);
  Sha256 h;
  // Pieces run 1, 4, 13, 40, 121 and on, never above 70001 bytes; at moves by the old size before
  // piece changes, and substr trims the last one.
  for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 70001 + 1)
    h.update(std::string_view(bytes).substr(at, piece));
  EXPECT_EQ(h.digest_hex(), expected);
}

TEST(Sha256, DigestMidwayAndCopiesCarryOn) {
  Sha256 h;
  h.update("ab");
  EXPECT_EQ(h.digest_hex(), sha256_hex("ab"));
  Sha256 copy = h;
  h.update("c");
  EXPECT_EQ(h.digest_hex(), sha256_hex("abc"));
  EXPECT_EQ(copy.digest_hex(), sha256_hex("ab"));
  copy.update("x");
  EXPECT_EQ(copy.digest(), sha256("abx"));
  Sha256 moved = std::move(h);
  EXPECT_EQ(moved.digest_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace novra::platform
