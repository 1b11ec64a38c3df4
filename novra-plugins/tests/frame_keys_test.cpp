/*
 * Checks the life of frame keys: mint hands out a distinct 64-character key and chip_of leads it
 * back to the chip. A key stops working when its chip is dropped or when newer keys of that chip
 * push it out. Unknown keys give nullopt.
 */
#include "novra-plugins/frame_keys.hpp"

#include <gtest/gtest.h>

#include <set>

namespace novra::plugins {
namespace {

TEST(FrameKeys, EachKeyNamesTheChipItWasMadeForUntilTheChipGoes) {
  FrameKeys keys;
  const std::string a1 = keys.mint("alpha");
  const std::string a2 = keys.mint("alpha");
  const std::string b = keys.mint("beta");
  EXPECT_EQ(a1.size(), 64u);
  EXPECT_NE(a1, a2);
  EXPECT_EQ(keys.chip_of(a1), "alpha");
  EXPECT_EQ(keys.chip_of(a2), "alpha");
  EXPECT_EQ(keys.chip_of(b), "beta");
  std::string near = a1;
  // The last character changes whatever it was, so this key misses a real one by a single place.
  near.back() = near.back() == '0' ? '1' : '0';
  for (const std::string& forged : {std::string(), near, a1.substr(0, 63), a1 + "0", std::string(64, '0')})
    EXPECT_EQ(keys.chip_of(forged), std::nullopt) << forged;

  keys.drop_chip("alpha");
  EXPECT_EQ(keys.chip_of(a1), std::nullopt);
  EXPECT_EQ(keys.chip_of(a2), std::nullopt);
  EXPECT_EQ(keys.chip_of(b), "beta");
}

// A page that makes frames without end cannot grow the table without end:
// a chip's oldest key goes first, and other chips' keys stay.
TEST(FrameKeys, AChipHoldsABoundedNumberOfKeysTheOldestGoingFirst) {
  FrameKeys keys;
  // Minted first, this is the oldest key in the whole table, yet it stays because the bound counts
  // per chip.
  const std::string other = keys.mint("beta");
  std::vector<std::string> made;
  // Two keys past the bound push out made[0] and made[1], which leaves exactly kMostPerChip from
  // made[2] on.
  for (std::size_t i = 0; i < FrameKeys::kMostPerChip + 2; ++i) made.push_back(keys.mint("alpha"));
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  EXPECT_EQ(keys.chip_of(made[0]), std::nullopt);
  EXPECT_EQ(keys.chip_of(made[1]), std::nullopt);
  for (std::size_t i = 2; i < made.size(); ++i) EXPECT_EQ(keys.chip_of(made[i]), "alpha") << i;
  EXPECT_EQ(keys.chip_of(other), "beta");
}

}  // namespace
}  // namespace novra::plugins
