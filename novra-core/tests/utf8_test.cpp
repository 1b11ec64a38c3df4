/*
 * Checks UTF-8 decoding and encoding and the lossy conversions from UTF-8 and UTF-16. Tables of
 * raw bytes or code units are run through the functions and compared with exact output. The lossy
 * functions put U+FFFD where input is ill-formed, while utf8_decode_first reports length 0
 * instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "novra-core/text.hpp"

namespace novra::core {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Builds n replacement characters, three bytes each, so the tables can state how many replacements
// are expected.
std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

// Each maximal subpart of an ill-formed sequence is one U+FFFD: a sequence
// cut short is one replacement, a byte that cannot start or continue the
// sequence at hand is one of its own.
TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  // Literals such as "a\xFF" "b" are split because a hex escape takes every hex digit that follows
  // it, and b is one. The last row yields four replacements: E1 80, E2, F0 91 92 and F1 BF are
  // each a sequence cut short. In E0 80 AF the byte 80 may not follow E0, so all three bytes stand
  // alone.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a\xFF" "b", "a" + fffd(1) + "b"},
      {"\xE0\xA0", fffd(1)},                       // three-byte sequence cut short
      {"\xE2\x82", fffd(1)},
      {"\xE2\x82" "A", fffd(1) + "A"},
      {"\xF0\x9F\x98", fffd(1)},
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", fffd(1) + "\xF0\x9F\x98\x80"},
      {"\xC3", fffd(1)},
      {"\x80\xBF", fffd(2)},                        // lone continuation bytes
      {"\xC0\xAF", fffd(2)},                        // overlong: 0xC0 starts nothing
      {"\xE0\x80\xAF", fffd(3)},                    // overlong three-byte form
      {"\xED\xA0\x80", fffd(3)},                    // an encoded surrogate
      {"\xF4\x90\x80\x80", fffd(4)},                // past U+10FFFF
      {"\xF5\x80", fffd(2)},
      {"a\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "b", "a" + fffd(4) + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8Lossy, ScalarValuesFollowTheSameReplacements) {
  // E0 A0 is cut short by the b and becomes one 0xFFFD; the closing C0 can start nothing and
  // becomes another.
  EXPECT_EQ(utf8_decode_lossy("a\xC3\xA9\xE0\xA0" "b\xF0\x9F\x98\x80\xC0"),
            (std::u32string{U'a', 0xE9, 0xFFFD, U'b', 0x1F600, 0xFFFD}));
  EXPECT_EQ(utf8_decode_lossy(""), std::u32string());
}

TEST(Utf8Decode, FirstSequenceOrNone) {
  // Length tells a failure from a decoded NUL: both have value 0, but NUL has length 1. Bytes
  // after the first sequence are ignored, as with the x after C3 A9.
  struct Case {
    std::string in;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"", 0, 0},
      {"A", U'A', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xE2\x82", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xBF", 0, 0},
  };
  for (const auto& c : cases) {
    const Utf8Char ch = utf8_decode_first(c.in);
    EXPECT_EQ(ch.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(ch.value, c.value) << testing::PrintToString(c.in);
    // The length function must agree with the decoder, including 0 for ill-formed or empty input.
    EXPECT_EQ(utf8_sequence_length(c.in), c.length) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Decode, ValidTextAndRoundTrip) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(valid_utf8("caf\xC3"));
  EXPECT_FALSE(valid_utf8("\xC0\x80"));
  // These are the edges where the encoded length changes (0x7F to 0x80, 0x7FF to 0x800, 0xFFFF to
  // 0x10000), the neighbours of the surrogate range, and both ends of Unicode.
  for (const char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                            char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000},
                            char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, cp);
    const Utf8Char ch = utf8_decode_first(out);
    EXPECT_EQ(ch.value, cp);
    EXPECT_EQ(ch.length, out.size());
  }
}

TEST(Utf16Lossy, PairsJoinAndLoneSurrogatesAreReplaced) {
  // A pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83D DE00. In D83D D83D DE00 only
  // the first unit is alone. The last row gives its length of 4 explicitly, since a plain literal
  // would end at the NUL; it also shows that 0xFFFF is encoded, not replaced.
  struct Case {
    std::vector<std::uint16_t> units;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{'a', 0xE9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D}, fffd(1)},                  // a high surrogate at the end
      {{0xD83D, 'x'}, fffd(1) + "x"},
      {{0xDE00, 0xD83D}, fffd(2)},          // the wrong way round
      {{0xD83D, 0xD83D, 0xDE00}, fffd(1) + "\xF0\x9F\x98\x80"},
      {{0xFFFF, 0}, std::string("\xEF\xBF\xBF\0", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_lossy(c.units), c.out) << testing::PrintToString(c.units);
}

}  // namespace
}  // namespace novra::core
