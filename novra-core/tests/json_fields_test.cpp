/*
 * Shows that one table of fields drives both reading and writing of a record, using a small struct
 * made for the purpose. Text goes through read_text and the table into a struct, and back through
 * the table and a Writer into text. The refusal cases pin messages and columns, which depend on
 * the order of members and the exact spacing of the inputs.
 */
#include "novra-core/json_fields.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace novra::core::json {
namespace {

enum class Shade : std::uint8_t { light, dark };

std::string_view shade_name(Shade s) { return s == Shade::light ? "light" : "dark"; }

// The kind is tested before as_string(), so a number or null ends in the same error. That error
// comes from the value itself and so carries its position.
Result<Shade> read_shade(ValueRef v) {
  if (v.kind() == Kind::String && v.as_string() == "light") return Shade::light;
  if (v.kind() == Kind::String && v.as_string() == "dark") return Shade::dark;
  return std::unexpected(v.error("unknown shade"));
}

struct Swatch {
  std::string id;
  Shade shade = Shade::light;
  std::optional<std::uint8_t> level;
  bool pinned = false;
  std::map<std::string, std::string> notes;
};

// The order here is both the order of writing and the order of positions in the array form. "id"
// and "shade" must be present; "level" may be missing and is then not written. The two defaulted
// members may also be missing, but "pinned" is written even when false, whereas is_empty keeps an
// empty "notes" out. The unary plus turns the lambda into a plain function pointer.
constexpr auto kSwatch = fields<Swatch>(
    "Swatch", field("id", &Swatch::id), field("shade", &Swatch::shade, read_shade, shade_name),
    field("level", &Swatch::level), field_or_default("pinned", &Swatch::pinned),
    field_or_default("notes", &Swatch::notes, &Reader<std::map<std::string, std::string>>::read,
                     +[](Writer& w, const std::map<std::string, std::string>& m) { w.value(m); },
                     is_empty<std::map<std::string, std::string>>));

Result<Swatch> read_swatch(ValueRef v) { return kSwatch.read(v); }

std::string write_swatch(const Swatch& s, Style style) {
  Writer w(style);
  kSwatch.write(w, s);
  // finish() is called on an expiring writer, so w must not be used after this.
  return std::move(w).finish().value();
}

TEST(RecordFields, OneTableReadsAndWritesTheSameBytes) {
  struct Case {
    const char* name;
    std::string text;  // compact, as the writer gives it back
  } cases[] = {
      {"required only", R"({"id":"a","shade":"dark","pinned":false})"},
      {"every member", R"({"id":"b","shade":"light","level":7,"pinned":true,"notes":{"x":"1"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = read_text(c.text, read_swatch);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    // Comparing with the input itself works only because the inputs are compact and list their
    // members in table order.
    EXPECT_EQ(write_swatch(*s, Style::Compact), c.text);
  }
  Swatch s;
  s.id = "c";
  s.shade = Shade::dark;
  s.level = 3;
  // "notes" was left empty and so does not appear.
  EXPECT_EQ(write_swatch(s, Style::Pretty),
            "{\n  \"id\": \"c\",\n  \"shade\": \"dark\",\n  \"level\": 3,\n  \"pinned\": false\n}");
}

TEST(RecordFields, ReadsWithTheStrictReadersRules) {
  struct Case {
    const char* name;
    // Columns count from 1 and point at the last character read: the missing "id" is noticed at
    // the closing brace in column 16, "grey" ends in column 24 and 300 in column 36. A repeated
    // key is refused at its closing quote, before its value is read.
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"null optional is absent", R"({"id":"a","shade":"dark","level":null})", nullptr},
      {"members in any order", R"({"level":1,"shade":"dark","id":"a"})", nullptr},
      {"missing required", R"({"shade":"dark"})", "missing field `id` at line 1 column 16"},
      {"array form names the position", R"(["a"])", "invalid length 1, expected struct Swatch with 5 elements at line 1 column 5"},
      {"coded member refuses", R"({"id":"a","shade":"grey"})", "unknown shade at line 1 column 24"},
      {"null defaulted member is refused", R"({"id":"a","shade":"dark","pinned":null})",
       "invalid type: null, expected a boolean at line 1 column 38"},
      {"out of range", R"({"id":"a","shade":"dark","level":300})",
       "invalid value: integer `300`, expected u8 at line 1 column 36"},
      {"duplicate member", R"({"id":"a","id":"b","shade":"dark"})", "duplicate field `id` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read_text(c.text, read_swatch);
    if (c.error == nullptr) {
      // The streamed message is evaluated only on failure, so error() is not touched when there is
      // a value.
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
  // In the array form each element goes to the field at the same position, so 2 becomes the level
  // and true the pinned flag.
  auto array = read_text(R"(["a", "dark", 2, true, {}])", read_swatch);
  ASSERT_TRUE(array.has_value()) << array.error().text();
  EXPECT_EQ(array->level, 2);
  EXPECT_TRUE(array->pinned);
}

}  // namespace
}  // namespace novra::core::json
