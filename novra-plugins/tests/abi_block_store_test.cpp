/*
 * Exercises a block allocator whose 64-bit handles double as addresses: sizes and contents are
 * looked up by handle, and freed ranges merge and are given out again. Each test builds its own
 * store, so no state passes between them. Handle 0 stands for the empty block: allocating nothing
 * returns it, its length is 0 and freeing it has no effect.
 */
#include "novra-plugins/abi/block_store.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace novra::plugins::abi {
namespace {

TEST(BlockStore, HandlesNameBlocksOfTheirLengthAndZeroNamesNone) {
  BlockStore store;
  auto a = store.allocate(5);
  auto b = store.allocate(17);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, 0u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(store.length(*a).value(), 5u);
  EXPECT_EQ(store.length(*b).value(), 17u);
  EXPECT_EQ(store.length(0).value(), 0u);
  EXPECT_EQ(store.allocate(0).value(), 0u);
  EXPECT_FALSE(store.length(*a + 1));  // inside a block is not a handle
  EXPECT_FALSE(store.length(123456));
}

TEST(BlockStore, BlocksDoNotOverlapAndKeepTheirBytes) {
  BlockStore store;
  std::mt19937 rng(7);
  std::map<uint64_t, std::vector<uint8_t>> live;
  // The fixed seed repeats the same sequence on each run. About one round in three checks and
  // frees a random live block, and the others allocate, so new blocks can land in gaps left by old
  // ones.
  for (int round = 0; round < 2000; ++round) {
    if (!live.empty() && rng() % 3 == 0) {
      auto it = std::next(live.begin(), rng() % live.size());
      auto bytes = store.bytes(it->first);
      ASSERT_TRUE(bytes);
      ASSERT_TRUE(std::equal(bytes->begin(), bytes->end(), it->second.begin(), it->second.end()));
      store.free(it->first);
      live.erase(it);
      continue;
    }
    // Sizes run from 1 to 300. A zero size would return handle 0, which names no block and could
    // not serve as a key in the map.
    std::vector<uint8_t> data(1 + rng() % 300);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    auto h = store.allocate_with(data);
    ASSERT_TRUE(h);
    ASSERT_FALSE(live.contains(*h));
    live[*h] = data;
  }
  // The map walks handles in ascending order, so comparing each start with the end before it is
  // enough to rule out overlap between any two blocks.
  uint64_t prev_end = 0;
  for (auto& [h, data] : live) {
    EXPECT_GE(h, prev_end) << "blocks overlap";
    prev_end = h + data.size();
    auto bytes = store.bytes(h);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), data.begin(), data.end()));
  }
}

TEST(BlockStore, FreedRangesMergeAndAreReused) {
  BlockStore store;
  auto a = *store.allocate(16);
  auto b = *store.allocate(16);
  auto c = *store.allocate(16);
  // The guard occupies the space after c, so the 48 bytes have to come from merging and not from
  // free space behind c.
  auto guard = *store.allocate(8);
  store.free(a);
  store.free(c);
  store.free(b);  // a, b and c are now one free range of 48 bytes
  auto big = *store.allocate(48);
  EXPECT_EQ(big, a);
  store.free(big);
  store.free(guard);
  // With everything free the address space starts over.
  EXPECT_EQ(*store.allocate(8), BlockStore::kFirstOffset);
  EXPECT_EQ(store.block_count(), 1u);
}

TEST(BlockStore, DoubleFreeAndFreeOfZeroDoNothing) {
  BlockStore store;
  auto a = *store.allocate(10);
  auto b = *store.allocate(10);
  store.free(a);
  store.free(a);
  store.free(0);
  EXPECT_TRUE(store.contains(b));
  EXPECT_EQ(store.length(b).value(), 10u);
}

TEST(BlockStore, RefusesAllocationsPastItsLimit) {
  BlockStore store(100);
  EXPECT_TRUE(store.allocate(60));
  auto r = store.allocate(50);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("cannot allocate a block of 50 bytes"), std::string::npos);
  // With 60 bytes already taken, adding UINT64_MAX would wrap round to 59 and pass a plain sum
  // check against 100.
  EXPECT_FALSE(store.allocate(UINT64_MAX));
}

TEST(BlockStore, AddressAccessStaysInsideOneBlock) {
  BlockStore store;
  auto a = *store.allocate(5);
  auto b = *store.allocate(8);
  // The 5-byte block covers a to a + 4, so one byte at a + 4 fits while two would reach a + 5.
  EXPECT_TRUE(store.at_address(a + 4, 1));
  EXPECT_FALSE(store.at_address(a + 4, 2));
  EXPECT_FALSE(store.at_address(a + 5, 1)) << "the padding after a block is no block";
  EXPECT_TRUE(store.at_address(b, 8));
  EXPECT_FALSE(store.at_address(0, 1));
  EXPECT_FALSE(store.at_address(b + 8, 1));
}

TEST(BlockStore, TextMustBeUtf8) {
  // Encoding is checked when text is read, not when it is stored, so the malformed cases still
  // allocate. One literal is split before its last letter because a hex escape would otherwise
  // take the e as another digit.
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"plain", true},
      {"gr\xc3\xbc\xc3\x9f" "e", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff", false},
  };
  BlockStore store;
  for (const auto& c : cases) {
    auto h = *store.allocate_with(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(store.text(h).has_value(), c.ok) << c.bytes;
  }
  EXPECT_EQ(store.text(0).value(), "");
}

}  // namespace
}  // namespace novra::plugins::abi
