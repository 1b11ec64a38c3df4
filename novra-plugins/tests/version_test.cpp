/*
 * Checks parse_version and engine_api_satisfies against tables of accepted and refused texts,
 * including the numeric limit of a part.
 */
#include "novra-plugins/version.hpp"

#include <gtest/gtest.h>

namespace novra::plugins {
namespace {

TEST(Version, Parse) {
  struct Case {
    const char* text;
    std::optional<Version> v;
  };
  // 18446744073709551615 is the largest 64-bit value; one more must fail rather than wrap.
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}}, {"1", Version{1, 0, 0}}, {"0.28", Version{0, 28, 0}}, {"1.2.3.4", Version{1, 2, 3}},
      {"1.2.3-beta.1", Version{1, 2, 3}}, {"2.0.0+build", Version{2, 0, 0}}, {"18446744073709551615", Version{UINT64_MAX, 0, 0}},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"1..2", std::nullopt}, {"1.", std::nullopt},
      {" 1.2", std::nullopt}, {"v1.2", std::nullopt}, {"^0.28.0", std::nullopt}, {"0.28.x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.v) << c.text;
  EXPECT_LT(*parse_version("1.9.3"), *parse_version("1.10.0"));
}

TEST(Version, EngineApiRange) {
  // With build 0.28.0, lower minors pass, and a suffix or fourth part is dropped before comparing.
  for (const char* ok : {"0.28.0", "0.25.0", "0.1", "0", "0.28.0-beta", "0.28.0.7"}) EXPECT_TRUE(engine_api_satisfies(ok)) << ok;
  // The first text fails on its patch number alone.
  for (const char* no : {"0.28.1", "0.29", "1.0.0", "^0.28.0", ">=0.20.0", "0.28.x", ""}) EXPECT_FALSE(engine_api_satisfies(no)) << no;
}

}  // namespace
}  // namespace novra::plugins
