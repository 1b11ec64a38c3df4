/*
 * Tests the JSON writer on fixed texts for layout, escapes and numbers, then on random documents.
 * A Writer is filled by chained or separate calls and consumed by finish(), which returns the text
 * or an error. random_value feeds the last two tests: one compares the pretty output with that of
 * Python's json module, the other reads it back through read_text.
 */
#include "novra-core/json_write.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"

namespace novra::core::json {
namespace {

// Calls value() without a check, so it suits documents whose strings are valid UTF-8; a bad string
// makes finish() return an error.
std::string pretty(const nlohmann::json& v) {
  Writer w;
  w.free_value(v);
  return std::move(w).finish().value();
}

TEST(JsonWriter, PrettyLayout) {
  Writer w;
  // An empty object or array stays on one line as {} or []. member_opt drops the name along with
  // an absent value, but an empty string is a value and is written.
  w.begin_object()
      .member("a", 1)
      .key("list")
      .begin_array()
      .value(true)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .member_opt("absent", std::optional<int>{})
      .member_opt("present", std::optional<std::string>{""})
      .end_object();
  EXPECT_EQ(std::move(w).finish().value(),
            "{\n  \"a\": 1,\n  \"list\": [\n    true,\n    {},\n    []\n  ],\n  \"present\": \"\"\n}");
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  Writer w(Style::Compact);
  w.begin_object().member("a", std::vector<int>{1, 2}).member("b", std::string("x y")).end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"a":[1,2],"b":"x y"})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  Writer w(Style::Compact);
  w.string("q\" b\\ / \b\f\n\r\t \x01\x1f \x7f \xc3\xa9 \xe2\x80\xa8");
  EXPECT_EQ(std::move(w).finish().value(), "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xc3\xa9 \xe2\x80\xa8\"");
}

TEST(JsonWriter, InvalidUtf8IsASerializeError) {
  Writer w;
  // The call itself reports nothing here; the failure shows when finish() is called.
  w.string("\xff");
  auto out = std::move(w).finish();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text, "string is not valid UTF-8");
}

TEST(JsonWriter, NumbersInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case doubles[] = {{1.0, "1.0"},   {0.1, "0.1"},      {-2.5, "-2.5"}, {1e20, "1e+20"},
                          {1e-7, "1e-07"}, {123456.0, "123456.0"}, {0.0, "0.0"}};
  for (const Case& c : doubles) {
    Writer w;
    w.number(c.value);
    EXPECT_EQ(std::move(w).finish().value(), c.text);
  }
  Writer f;
  // Floats are written at their own precision: 0.1f widened to double would print as
  // 0.10000000149011612. JSON has no infinity or NaN, so both become null.
  f.begin_array().number(0.1f).number(16777216.0f).number(std::numeric_limits<float>::infinity()).number(std::nan("")).end_array();
  EXPECT_EQ(std::move(f).finish().value(), "[\n  0.1,\n  16777216.0,\n  null,\n  null\n]");
}

TEST(JsonWriter, FreeValueObjectsInByteOrder) {
  nlohmann::json v = nlohmann::json::parse(R"({"b": 1, "B": 2, "\u00e9": 3, "a": {"z": [], "y": {}}})");
  EXPECT_EQ(pretty(v), "{\n  \"B\": 2,\n  \"a\": {\n    \"y\": {},\n    \"z\": []\n  },\n  \"b\": 1,\n  \"\xc3\xa9\": 3\n}");
}

// Random float-free documents, written by us and by Python's json module.
nlohmann::json random_value(std::mt19937_64& rng, int depth) {
  // Picks 0 to 4 are scalars, 5 to 7 containers. Past depth 5 no container can be drawn, which
  // ends the recursion.
  std::uniform_int_distribution<int> pick(0, depth > 5 ? 4 : 7);
  // Each piece is whole UTF-8 characters, so joining them in any order stays valid, as pretty()
  // needs.
  static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                                  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "key", "0"};
  auto text = [&] {
    std::string s;
    int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  switch (pick(rng)) {
    case 0: return nullptr;
    case 1: return (rng() & 1) != 0;
    case 2: return static_cast<std::int64_t>(rng());
    case 3: return rng();
    case 4: return text();
    case 5:
    case 6: {
      nlohmann::json obj = nlohmann::json::object();
      int n = static_cast<int>(rng() % 5);
      // A repeated name overwrites the earlier member, so the object may hold fewer than n.
      for (int i = 0; i < n; ++i) obj[text()] = random_value(rng, depth + 1);
      return obj;
    }
    default: {
      nlohmann::json arr = nlohmann::json::array();
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) arr.push_back(random_value(rng, depth + 1));
      return arr;
    }
  }
}

TEST(JsonWriter, PrettyOutputMatchesPython) {
  auto dir = std::filesystem::path(NOVRA_BINARY_DIR) / "test-tmp" / "json-python";
  std::filesystem::create_directories(dir);
  std::mt19937_64 rng(20261221);
  for (int round = 0; round < 40; ++round) {
    nlohmann::json doc = nlohmann::json::object();
    for (int i = 0; i < 6; ++i) doc[std::to_string(i)] = random_value(rng, 0);
    Writer compact(Style::Compact);
    compact.free_value(doc);
    auto input = dir / ("in-" + std::to_string(round) + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(input, std::ios::binary) << std::move(compact).finish().value();
    std::string cmd = "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), indent=2, ensure_ascii=False))' " +
                      input.string();
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) expected.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(pretty(doc), expected) << "round " << round;
  }
}

TEST(JsonWriter, ReadBackGivesTheSameValue) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    nlohmann::json doc = random_value(rng, 0);
    auto back = read_text(pretty(doc), [](ValueRef v) { return Reader<nlohmann::json>::read(v); });
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, doc);
  }
}

}  // namespace
}  // namespace novra::core::json
