/*
 * Tests the in-place JSON cursor against the full parser and checks the positions in parser
 * errors. The first test demands the same verdict from both on a list of good and bad texts, the
 * second reads each type of value through callbacks, and the third shifts the interesting byte
 * through many offsets. A cursor refers to the text it was given, so that text has to stay alive
 * while the cursor is used.
 */
#include "novra-core/json_cursor.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace novra::core::json {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The cursor passes over exactly the texts the parser takes, but refuses
// nesting deeper than the readers take.
TEST(JsonCursor, SkipsWhatTheParserAccepts) {
  // The number limits are uneven: 1e-400 is accepted although it is too small for a double, while
  // 1e400 is refused as too large. 18446744073709551616, one more than the largest 64-bit integer,
  // is still a number.
  const std::string texts[] = {
      "null", " true ", "false", "0", "-0", "12.5e-3", "1E+2", "18446744073709551616", "1e-400",
      "\"\"", R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83c\udf33")", "\"caf\xC3\xA9 \xF0\x9F\x8C\xB3\"",
      "[]", "{}", R"([1, [2, {"a": [3]}], {}])", R"({"a": 1, "a": {"b": null}})", " \n\t{ \"k\" : [ ] } \r\n",
      nested(127),
      // refused by both
      "", " ", "nul", "tru", "True", "01", "-", "1.", "1.e3", "1e", "+1", ".5", "1e400", "-1e400", "0x10",
      "\"abc", "\"a\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\udc00\"", "\"\\ud800\"", "\"\\ud800\\u0041\"",
      "\"a\x01\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"",
      "[", "]", "[1,]", "[1 2]", "[,1]", "{", "{\"a\"}", "{\"a\" 1}", "{\"a\": 1,}", "{\"a\": 1 \"b\": 2}", "{1: 2}",
      "{\"a\xFF\": 1}", "[] []", "1 2", "{} x", "[1]]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Cursor c(text);
    // skip() passes over one value only, so end() is needed to refuse "1 2" or "[1]]".
    const bool skipped = c.skip() && c.end();
    EXPECT_EQ(skipped, parse(text).has_value());
  }
  const std::string too_deep = nested(128);
  Cursor deep(too_deep);
  EXPECT_FALSE(deep.skip()) << "nesting past the limit";
  // The parser takes 128 levels, so this depth is where the two differ, and it cannot join the
  // list above.
  ASSERT_TRUE(parse(too_deep));
}

TEST(JsonCursor, ReadsValuesInPlace) {
  const std::string text = R"( {"b": true, "n": null, "s": "x\u0041", "i": -7, "u": 18446744073709551615,
    "f": 2.5, "l": [1, [2]], "o": {"deep": [{}]}} )";
  Cursor c(text);
  std::string got;
  bool b = false;
  Number i, u, f;
  std::string_view list;
  std::uint32_t list_depth = 0;
  // The callback has to consume the value of the key it is given; returning false makes members()
  // fail. Keys arrive in the order of the text.
  ASSERT_TRUE(c.members([&](std::string_view key) {
    if (key == "b") return c.boolean(b);
    if (key == "n") return c.is_null() && c.null();
    if (key == "s") return c.string(got);
    if (key == "i") return c.number(i);
    if (key == "u") return c.number(u);
    if (key == "f") return c.number(f);
    // Besides skipping, this hands back the raw text of the value and its nesting depth, which is
    // 2 for "[1, [2]]".
    if (key == "l") return c.skip(&list, &list_depth);
    // The depth is 1 among the members of the outer object and 2 inside "o".
    if (key == "o") return c.depth() == 1 && c.members([&](std::string_view) { return c.depth() == 2 && c.skip(); });
    return false;
  }));
  EXPECT_TRUE(c.end());
  EXPECT_TRUE(b);
  EXPECT_EQ(got, "xA");
  EXPECT_EQ(i.kind, Number::Kind::Int);
  EXPECT_EQ(i.i, -7);
  // The value is too large for a signed 64-bit integer, so the kind changes to unsigned.
  EXPECT_EQ(u.kind, Number::Kind::UInt);
  EXPECT_EQ(u.u, UINT64_MAX);
  EXPECT_EQ(f.kind, Number::Kind::Float);
  EXPECT_EQ(f.d, 2.5);
  EXPECT_EQ(list, "[1, [2]]");
  EXPECT_EQ(list_depth, 2u);

  Cursor wrong(R"({"a": "text"})");
  // The refusal by boolean() travels through the callback and becomes the result of members().
  EXPECT_FALSE(wrong.members([&](std::string_view) { return wrong.boolean(b); })) << "a text is not a boolean";
}

// Strings are read eight plain bytes at a time: what stops a string is still
// found where it stands, at any offset, as is what follows white space.
TEST(JsonCursor, LongStringsKeepTheirPlaces) {
  // Offsets 0 to 19 put the stopping byte at every place of an eight-byte block and past two full
  // blocks.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    // "\x01" is a literal of its own because the following b would otherwise be read as another
    // hex digit.
    auto control = parse("\"" + before + "\x01" + "bbbbbbbbbbbb\"");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().text(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2));
    // The opening quote is column 1 and the letters fill columns 2 to at + 1, so the bad byte
    // stands at at + 2.
    auto bad = parse("\"" + before + "\xFF" + "bbbbbbbbbbbb\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().column, at + 2);
    auto ok = parse("\"" + before + "\xC3\xA9\\n\"" + std::string(9, ' '));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->root().as_string(), before + "\xC3\xA9\n");
    const std::string spaces(at, ' ');
    auto indented = parse("[\n" + spaces + "1,\n" + spaces + "x]");
    ASSERT_FALSE(indented);
    // Columns start again after each line feed, so only the spaces of the third line count.
    EXPECT_EQ(indented.error().text(), "expected value at line 3 column " + std::to_string(at + 1));
    const std::string spaced_text = spaces + "[" + spaces + "1" + spaces + "]" + spaces;
    Cursor spaced(spaced_text);  // views the text
    EXPECT_TRUE(spaced.skip() && spaced.end());
    // The second string starts at an offset that depends on the length of the first, which varies
    // the alignment once more.
    auto quoted = parse("[\"" + before + "\", \"" + before + "\"]");
    ASSERT_TRUE(quoted) << quoted.error().text();
    EXPECT_EQ(quoted->root().json().at(1).get<std::string>(), before);
  }
}

}  // namespace
}  // namespace novra::core::json
