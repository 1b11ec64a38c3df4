/*
 * Checks the shape of generated ids, the trimming of addresses and text, and one ready-made error.
 * The ids are random, so the tests look at fixed positions and at distinctness instead of whole
 * values.
 */
#include "novra-core/ids.hpp"

#include <gtest/gtest.h>

#include <set>

#include "novra-core/text.hpp"

namespace novra::core {
namespace {

TEST(Ids, UuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_string();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // The variant digit has the top bits 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  const std::string simple = new_uuid_simple();
  ASSERT_EQ(simple.size(), 32u);
  // Without the dashes at 8 and 13 the version digit moves from index 14 to 12.
  EXPECT_EQ(simple[12], '4');
  EXPECT_EQ(simple.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_uuid_simple(), simple);
}

TEST(Ids, TrimTrailingSlashes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // White space is trimmed once, before the slashes. So "abc/ /" loses only its last slash, and
  // the space this uncovers stays.
  const Case cases[] = {
      {"  abc/def///  ", "abc/def"}, {"///", ""}, {"abc/ /", "abc/ "}, {"\xe2\x80\x83https://x/\xc2\xa0", "https://x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_trailing_slashes(c.in), c.out) << c.in;
}

TEST(Ids, TeamServerErrorIsRetryable) {
  ApiError e = error_not_signed_in_team_server();
  EXPECT_EQ(e.code, ApiErrorCode::invalidState);
  EXPECT_EQ(e.message, "not signed in to a team server");
  // An unset value would fail here too, as it does not equal true.
  EXPECT_EQ(e.retryable, true);
}

TEST(Text, UnicodeTrimLeavesInvalidBytesAlone) {
  EXPECT_EQ(unicode_trim(" \t\xe3\x80\x80x y\xe2\x80\xa9 "), "x y");
  // The byte 0xFF is not valid UTF-8 and so no white space; only the space after it goes.
  EXPECT_EQ(unicode_trim("\xff "), "\xff");
  EXPECT_EQ(unicode_trim("   "), "");
  EXPECT_TRUE(valid_utf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

}  // namespace
}  // namespace novra::core
