/*
 * Checks percent_encode, percent_decode and query_param against tables of exact outputs, and that
 * decoding an encoded string gives back its bytes, including bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "novra-core/percent_coding.hpp"

namespace novra::core {
namespace {

// Encoding goes byte by byte, so \xC3\xA9 gives two escapes, in upper-case hex. The second
// argument names further characters to leave alone, such as the slashes of a path.
TEST(PercentCoding, EncodesAllButTheUnreservedAndKept) {
  struct Case {
    std::string in;
    std::string keep;
    std::string out;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b/\xC3\xBC", "", "a%20b%2F%C3%BC"},
      {"\xC3\xA9", "", "%C3%A9"},
      {"/home/a b/%.png", "/", "/home/a%20b/%25.png"},
      {std::string("\0\xff", 2), "", "%00%FF"},
      {"a+b?c=d&e#f", "", "a%2Bb%3Fc%3Dd%26e%23f"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.keep), c.out) << c.in;
}

TEST(PercentCoding, DecodesEscapesAndKeepsTheRest) {
  // A percent sign without two hex digits after it stays, and reading resumes right behind it: in
  // "%%41" the second sign starts an escape, which gives "%A".
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"%C3%a9", "\xC3\xA9"},
      {"%2F%2f", "//"},
      {"100%", "100%"},          // no digits after it
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a+b", "a+b"},            // a plus is not a space here
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  for (const std::string& bytes : {std::string("a b/\xC3\xBC%"), std::string("\x01\x7f\x80\xff", 4)})
    EXPECT_EQ(percent_decode(percent_encode(bytes)), bytes);
}

TEST(PercentCoding, QueryParamTakesTheFirstOfItsNameDecoded) {
  // The whole name must match, so "tokens" is not "token". A name without "=" has an empty value,
  // while a name that is absent has none.
  struct Case {
    std::string query, name;
    std::optional<std::string> value;
  } cases[] = {
      {"token=a%20b", "token", "a b"},
      {"x=1&token=t&token=u", "token", "t"},
      {"tokens=1&token", "token", ""},
      {"atoken=1&token2=2", "token", std::nullopt},
      {"", "token", std::nullopt},
      {"&&token=%41&", "token", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

}  // namespace
}  // namespace novra::core
