/*
 * Checks the strict JSON reader by running small readers over JSON texts and comparing the value
 * or the exact error text, place included. read_text parses a text and hands its root to a
 * callback that takes a ValueRef; read_sample is that callback for records, while Reader serves
 * maps, lists and free JSON. Columns count from 1, so a character inserted before the reported
 * place changes the expected message. Later tests read values built in the program or take values
 * out of a parsed document.
 */
#include "novra-core/json_read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace novra::core::json {
namespace {

struct Sample {
  bool flag = false;
  std::optional<std::string> name;
  std::uint8_t level = 0;
  std::int64_t stamp = 0;
  std::vector<std::uint32_t> counts;
};

Result<Sample> read_sample(ValueRef v) {
  // This order is also the order of elements in the array form: `[true, "n", 3]` gives flag, name
  // and level. The length shows in the message for a short array, "with 5 elements", so adding a
  // field changes that text.
  static constexpr std::string_view kFields[] = {"flag", "name", "level", "stamp", "counts"};
  auto r = TRY(Record::open(v, "Sample", kFields));
  Sample s;
  s.flag = TRY(r.required<bool>("flag"));
  s.name = TRY(r.optional<std::string>("name"));
  s.level = TRY(r.required<std::uint8_t>("level"));
  // The default covers absence, not null: a missing stamp becomes 0, while a null one is refused
  // with "expected i64".
  s.stamp = TRY(r.or_default<std::int64_t>("stamp", 0));
  s.counts = TRY(r.or_default<std::vector<std::uint32_t>>("counts", {}));
  return s;
}

struct Case {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
};

// Wraps inner in depth arrays: nested(2, "1") is "[[1]]". Depth must not be negative, as it
// becomes a string length.
std::string nested(int depth, const char* inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(StrictReader, RefusesWhatARecordCannotHold) {
  // For a bad scalar the expected column is that of its last character: in `{"flag": true,
  // "level": 256}` the digits fill columns 25 to 27, so the error is at 27. A missing field is
  // placed at the closing brace. 9223372036854775808 still fits u64 and stays an integer, so for
  // i64 it is an invalid value; 18446744073709551616 becomes floating point, so it is an invalid
  // type.
  const Case cases[] = {
      {"object", R"({"flag": true, "level": 3})", nullptr},
      {"members in any order", R"({"level": 3, "name": "a", "flag": false})", nullptr},
      {"unknown members skipped", R"({"flag": true, "level": 3, "other": {"deep": [1, 2]}})", nullptr},
      {"null in optional", R"({"flag": true, "name": null, "level": 3})", nullptr},
      {"array form", R"([true, "n", 3])", nullptr},
      {"array form with optional tail", R"([true, null, 3, 9, [1]])", nullptr},
      {"duplicate", "{\"flag\": true,\n \"level\": 3,\n \"flag\": false}", "duplicate field `flag` at line 3 column 7"},
      {"missing required", R"({"flag": true})", "missing field `level` at line 1 column 14"},
      {"short array", R"([true, "n"])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 11"},
      {"long array", R"([true, "n", 3, 4, [], 6])", "invalid length 6, expected fewer elements in array at line 1 column 24"},
      {"wrong type", R"({"flag": "yes", "level": 3})", "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {"null in required", R"({"flag": null, "level": 3})", "invalid type: null, expected a boolean at line 1 column 13"},
      {"null where default", R"({"flag": true, "level": 3, "stamp": null})",
       "invalid type: null, expected i64 at line 1 column 40"},
      {"u8 too large", R"({"flag": true, "level": 256})", "invalid value: integer `256`, expected u8 at line 1 column 27"},
      {"u8 negative", R"({"flag": true, "level": -1})", "invalid value: integer `-1`, expected u8 at line 1 column 26"},
      {"i64 max", R"({"flag": true, "level": 1, "stamp": 9223372036854775807})", nullptr},
      {"i64 min", R"({"flag": true, "level": 1, "stamp": -9223372036854775808})", nullptr},
      {"i64 overflow", R"({"flag": true, "level": 1, "stamp": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 55"},
      {"beyond u64", R"({"flag": true, "level": 1, "stamp": 18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 56"},
      {"u32 element range", R"({"flag": true, "level": 1, "counts": [4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {"fraction", R"({"flag": true, "level": 1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 27"},
      {"exponent is a fraction", R"({"flag": true, "level": 1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 27"},
      {"not a record", R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {"trailing text", R"({"flag": true, "level": 3} x)", "trailing characters at line 1 column 28"},
      {"trailing white space", "{\"flag\": true, \"level\": 3} \r\n\t ", nullptr},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", "  \n", "EOF while parsing a value at line 2 column 0"},
      {"cut", R"({"flag": true, "lev)", "EOF while parsing a string at line 1 column 19"},
      {"trailing comma", R"({"flag": true, "level": 3,})", "trailing comma at line 1 column 27"},
      {"bare word", R"({"flag": yes})", "expected value at line 1 column 10"},
      {"misspelt literal", R"({"flag": tru})", "expected ident at line 1 column 13"},
      {"leading zero", R"({"flag": true, "level": 03})", "invalid number at line 1 column 26"},
      {"control character", "{\"name\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"lone surrogate", R"({"name": "\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {"invalid utf-8", "{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 11"},
      {"skipped member deeper than the limit", R"({"flag": true, "level": 1, "x": )" + nested(5000, "") + "}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read_text(c.text, read_sample);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      // This must stop the test on failure, because a result that holds a value has no error to
      // compare on the next line.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(StrictReader, ArrayFormMapsValuesToFieldsInOrder) {
  auto s = read_text(R"([false, "n", 7, -3, [1, 2]])", read_sample);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_FALSE(s->flag);
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->level, 7);
  EXPECT_EQ(s->stamp, -3);
  EXPECT_EQ(s->counts, (std::vector<std::uint32_t>{1, 2}));
}

TEST(StrictReader, NestingDepthIsLimitedWhereValuesAreRead) {
  using Free = nlohmann::json;
  auto read_free = [](ValueRef v) { return Reader<Free>::read(v); };
  // 127 arrays around a scalar still read. With 128 the innermost array is refused at its opening
  // bracket, which is column 128 because the text starts with the brackets.
  EXPECT_TRUE(read_text(nested(127, "1"), read_free).has_value());
  auto deep = read_text(nested(128, "1"), read_free);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  // A pathological text parses without exhausting the native stack.
  EXPECT_FALSE(read_text(nested(1'000'000, ""), read_free).has_value());
}

// A record refuses a duplicate field, but a free value accepts the second "b" and keeps 3. dump()
// puts "a" first because nlohmann::json stores object members sorted by name.
TEST(StrictReader, FreeValuesKeepTheLastOfARepeatedName) {
  auto v = read_text(R"({"b": 1, "a": [true, null, "x", 2.5], "b": 3})",
                     [](ValueRef v) { return Reader<nlohmann::json>::read(v); });
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dump(), R"({"a":[true,null,"x",2.5],"b":3})");
}

// The value a document holds for a repeated name is the last one: a failure
// in it is placed there, not at an earlier value of the same name.
TEST(StrictReader, ErrorsArePlacedAtTheValueTheDocumentHolds) {
  using Levels = std::map<std::string, std::uint8_t>;
  auto read_levels = [](ValueRef v) { return Reader<Levels>::read(v); };
  auto read_samples = [](ValueRef v) { return read_list(v, read_sample); };
  struct PlaceCase {
    const char* name;
    std::string text;
    // The two readers give different result types, a map and a list of records, so the table holds
    // functions that reduce either one to an optional error. Empty means that the text was read.
    std::function<std::optional<Error>(std::string)> read;
    const char* error;
  };
  auto levels = [&](std::string t) -> std::optional<Error> {
    auto r = read_text(std::move(t), read_levels);
    return r ? std::nullopt : std::optional<Error>(r.error());
  };
  auto samples = [&](std::string t) -> std::optional<Error> {
    auto r = read_text(std::move(t), read_samples);
    return r ? std::nullopt : std::optional<Error>(r.error());
  };
  // In `{"a": 300, "a": 256}` neither value fits u8. The first ends at column 9 and the second at
  // 19, and the message must name 256 and 19. In the last case the replaced 300 must cause no
  // error.
  const PlaceCase cases[] = {
      {"element of an array in a record in an array",
       "[{\"flag\": true, \"level\": 1},\n {\"flag\": true, \"level\": 1, \"counts\": [1, -2]}]", samples,
       "invalid value: integer `-2`, expected u32 at line 2 column 44"},
      {"earlier value of another shape", R"({"a": [1, 2, 3], "a": 256})", levels,
       "invalid value: integer `256`, expected u8 at line 1 column 25"},
      {"earlier value of the same shape", R"({"a": 300, "a": 256})", levels,
       "invalid value: integer `256`, expected u8 at line 1 column 19"},
      {"earlier bad value replaced by a good one", R"({"a": 300, "a": 2})", levels, nullptr},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = c.read(c.text);
    if (c.error == nullptr) {
      EXPECT_FALSE(error.has_value()) << error->text();
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->text(), c.error);
    }
  }
}

TEST(StrictReader, ARepeatedNameTakesItsNestingWithIt) {
  auto read_free = [](ValueRef v) { return Reader<nlohmann::json>::read(v); };
  // The containers made after the replaced ones may take their storage.
  std::string many = "[[]";
  // One empty array and 400 times `[[]]` make the 401 elements checked below.
  for (int i = 0; i < 400; ++i) many += ", [[]]";
  many += "]";
  // 200 nested arrays are over the depth limit, but the later "x": 1 replaces them, so this must
  // succeed: depth counts for the values the document holds, not for the text passed over.
  auto replaced = read_text(R"({"x": )" + nested(200, "") + R"(, "x": 1, "y": )" + many + "}", read_free);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  EXPECT_EQ(replaced->at("y").size(), 401u);
  auto replacing = read_text(R"({"x": 1, "x": )" + nested(200, "") + "}", read_free);
  ASSERT_FALSE(replacing.has_value());
  // The first bracket of the second "x" is at column 15. The object itself takes one level, so the
  // 127th bracket opens the 128th container and is refused, at 15 + 126 = 141.
  EXPECT_EQ(replacing.error().text(), "recursion limit exceeded at line 1 column 141");
}

// Values made in the program read the same way; their errors have no place.
TEST(StrictReader, ValuesMadeInTheProgramReadWithoutPlaces) {
  const nlohmann::json made = {{"flag", true}, {"level", 3}, {"counts", {1, 2}}};
  auto s = read_sample(ValueRef(made));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->counts, (std::vector<std::uint32_t>{1, 2}));
  const nlohmann::json bad = {{"flag", true}, {"level", 300}};
  auto e = read_sample(ValueRef(bad));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "invalid value: integer `300`, expected u8");
  // A non-negative integer made as unsigned is still an integer of its value.
  EXPECT_EQ(Reader<std::int8_t>::read(ValueRef(nlohmann::json(std::uint64_t{7}))).value(), 7);
}

TEST(StrictReader, EscapesDecodeToUtf8) {
  auto v = read_text(R"(["\u00e9\ud83d\ude00\n\/\"", "plain"])",
                     [](ValueRef v) { return Reader<std::vector<std::string>>::read(v); });
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ((*v)[0], "\xc3\xa9\xf0\x9f\x98\x80\n/\"");
  EXPECT_EQ((*v)[1], "plain");
}

TEST(StrictReader, VariantsAsStringOrSingleNullMember) {
  static constexpr std::string_view kNames[] = {"ready", "pending"};
  // read_variant gives the index in kNames, so "pending" is 1 and reordering the names changes the
  // results. Case matters, hence "Ready" is unknown. An object must have a single member whose
  // value is null; a value of 1 or a second member is refused.
  auto read = [](ValueRef v) { return read_variant(v, kNames); };
  EXPECT_EQ(read_text(R"("pending")", read).value(), 1u);
  EXPECT_EQ(read_text(R"({"ready": null})", read).value(), 0u);
  EXPECT_EQ(read_text(R"("Ready")", read).error().text(),
            "unknown variant `Ready`, expected one of `ready`, `pending` at line 1 column 7");
  EXPECT_FALSE(read_text(R"({"ready": 1})", read).has_value());
  EXPECT_FALSE(read_text(R"({"ready": null, "pending": null})", read).has_value());
  EXPECT_FALSE(read_text("3", read).has_value());
}

// A value taken out of its document is what a copy would be, with the same
// refusals, and leaves null behind.
TEST(FreeValueTake, MovesWhatReadingWouldCopy) {
  auto doc = parse(R"({"v": {"a": [1, "x"], "a": [2]}, "s": "text", "n": 5})");
  ASSERT_TRUE(doc);
  ValueRef root = doc->root();
  // The copy has to be read before the take, which leaves null in "v" and nothing to compare with.
  const nlohmann::json copy = *read_free_value(*root.member("v"));
  auto taken = take_free_value(*doc, *root.member("v"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, copy);
  EXPECT_EQ(*taken, nlohmann::json::parse(R"({"a": [2]})"));
  EXPECT_TRUE(root.member("v")->is_null());

  auto text = take_string(*doc, *root.member("s"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "text");
  EXPECT_TRUE(root.member("s")->is_null());
  auto number = take_string(*doc, *root.member("n"));
  ASSERT_FALSE(number);
  // A refused take must leave the number in place: this read runs after take_string and has to
  // find the integer 5 again to give the same error.
  EXPECT_EQ(number.error(), Reader<std::string>::read(*root.member("n")).error());
  EXPECT_EQ(number.error().text(), "invalid type: integer `5`, expected a string at line 1 column 52");

  auto deep = parse("{\"v\": " + nested(200, "1") + "}");
  ASSERT_TRUE(deep);
  auto refused = take_free_value(*deep, *deep->root().member("v"));
  ASSERT_FALSE(refused);
  // If the refused take had left null behind, this read would succeed and have no error to
  // compare.
  EXPECT_EQ(refused.error(), read_free_value(*deep->root().member("v")).error());
}

}  // namespace
}  // namespace novra::core::json
