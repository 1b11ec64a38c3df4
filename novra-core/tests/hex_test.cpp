/*
 * Checks that bytes become lower-case hex with leading zeros kept, for strings and for an array of
 * bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "novra-core/hex.hpp"

namespace novra::core {
namespace {

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  // Explicit lengths keep NUL bytes in the input; bytes from 0x80 up must not come out
  // sign-extended.
  struct Case {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", ""},
      {std::string("\0", 1), "00"},
      {"\x0f\x10", "0f10"},
      {"\xab\xcd\xef", "abcdef"},
      {std::string("\x00\x01\x7f\x80\xfe\xff", 6), "00017f80feff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_lower(c.bytes), c.hex);
  const std::array<std::uint8_t, 3> digest = {0x00, 0x9a, 0xff};
  EXPECT_EQ(hex_lower(digest), "009aff");
}

}  // namespace
}  // namespace novra::core
