/*
 * Checks the cache entry format by encoding a fixed sample under a two-part key and decoding it
 * again, either untouched or after a deliberate change. The tests share only the key() and
 * sample() helpers and keep no state between them, so they can run in any order. The byte offsets
 * patched here are tied to the entry layout and must move with it.
 */
#include "novra-wasm/cache/cache_entry.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace novra::wasm::cache {
namespace {

EntryKey key(uint8_t build, uint8_t module) {
  EntryKey k;
  k.build_id.fill(build);
  k.module_hash.fill(module);
  return k;
}

// Repeats every 13 bytes (0, 7, 1, 8, 2, ...), which gives the compressor something to shrink.
std::vector<uint8_t> sample() {
  std::vector<uint8_t> v(10000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 % 13);
  return v;
}

TEST(CacheEntry, RoundTripsAndCompresses) {
  auto data = sample();
  auto file = encode_entry(key(1, 2), data);
  // Compares the whole entry with the raw data, so compression has to save more than the entry
  // adds around the payload.
  EXPECT_LT(file.size(), data.size());
  auto back = decode_entry(key(1, 2), file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, data);
  auto empty = decode_entry(key(1, 2), encode_entry(key(1, 2), {}));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
}

// Changes one half of the key at a time and compares the full message, so rewording either message
// fails this test.
TEST(CacheEntry, AnotherBuildOrModuleIsRefused) {
  auto file = encode_entry(key(1, 2), sample());
  EXPECT_EQ(decode_entry(key(9, 2), file).error().message, "cache entry was written by another build");
  EXPECT_EQ(decode_entry(key(1, 9), file).error().message, "cache entry is for another module");
}

TEST(CacheEntry, EveryDamageIsDetected) {
  const auto good = encode_entry(key(1, 2), sample());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"truncated header", [](auto& f) { f.resize(100); }},
      {"truncated payload", [](auto& f) { f.pop_back(); }},
      {"appended byte", [](auto& f) { f.push_back(0); }},
      {"magic", [](auto& f) { f[0] ^= 1; }},
      {"version", [](auto& f) { f[8] = 2; }},
      {"raw size", [](auto& f) { f[80] ^= 1; }},
      {"checksum", [](auto& f) { f[100] ^= 1; }},
      {"payload bit", [](auto& f) { f[f.size() / 2 + 64] ^= 0x10; }},
      {"empty file", [](auto& f) { f.clear(); }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one damage from hiding the next.
    auto file = good;
    c.damage(file);
    EXPECT_FALSE(decode_entry(key(1, 2), file)) << c.what;
  }
}

TEST(CacheEntry, ClaimedSizeMustMatchTheFrameEvenWithAValidChecksum) {
  // A writer bug (or a forged file with a recomputed checksum) that claims a
  // huge size must not make the reader allocate it.
  auto file = encode_entry(key(1, 2), sample());
  uint64_t huge = 1ull << 40;
  std::memcpy(file.data() + 80, &huge, 8);
  EXPECT_FALSE(decode_entry(key(1, 2), file));
  uint64_t off_by_one = sample().size() + 1;
  // Replaces all eight bytes again, so nothing of the earlier 1 TiB claim remains.
  std::memcpy(file.data() + 80, &off_by_one, 8);
  EXPECT_FALSE(decode_entry(key(1, 2), file));
}

}  // namespace
}  // namespace novra::wasm::cache
