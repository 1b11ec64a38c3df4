// The endpoint's checks of one request: the bearer token, the Host header and
// the body's JSON.
#include "novra-mcp/http_endpoint.hpp"

#include <gtest/gtest.h>

namespace novra::mcp {
namespace {

// After the exact word `Bearer` and one space, more blanks before or after the token are accepted,
// so `Bearer \t<token>` passes while `Bearer\t<token>` fails. Case counts in both the word and the
// token, and a token one character too long or too short is refused.
TEST(Bearer, PrefixAndTokenAreComparedExactly) {
  const std::string token = std::string(32, 'a') + std::string(32, 'b');
  std::string upper = token;
  upper[3] = 'A';
  struct Case {
    std::optional<std::string> header;
    bool ok;
  } cases[] = {
      {"Bearer " + token, true},
      {"Bearer    " + token + "  ", true},
      {"Bearer \t" + token, true},
      {std::nullopt, false},
      {"bearer " + token, false},
      {"Bearer" + token, false},
      {"Bearer\t" + token, false},
      {"Bearer " + upper, false},
      {"Bearer " + token + "a", false},
      {"Bearer " + token.substr(1), false},
      {"Bearer " + token + "\x7f", false},
      {"Bearer ", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    // The view borrows from the case's own string, which outlives the call; an absent header stays
    // nullopt, distinct from an empty one.
    if (c.header) h = *c.header;
    EXPECT_EQ(mcp_bearer_matches(h, token), c.ok) << c.header.value_or("(none)");
  }
}

TEST(HostHeader, OnlyLoopbackNamesWithThisPort) {
  EXPECT_TRUE(mcp_host_allowed("127.0.0.1:4000", 4000));
  EXPECT_TRUE(mcp_host_allowed("localhost:4000", 4000));
  EXPECT_TRUE(mcp_host_allowed("[::1]:4000", 4000));
  EXPECT_FALSE(mcp_host_allowed("127.0.0.1:4001", 4000));
  EXPECT_FALSE(mcp_host_allowed("evil.example:4000", 4000));
  // A Host without a port is refused even when its name is an allowed one.
  EXPECT_FALSE(mcp_host_allowed("127.0.0.1", 4000));
  EXPECT_FALSE(mcp_host_allowed(std::nullopt, 4000));
}

TEST(Body, OneValueAtMostOneHundredTwentySevenDeep) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(mcp_parse_body(nested(127)));
  EXPECT_FALSE(mcp_parse_body(nested(128)));
  EXPECT_FALSE(mcp_parse_body(""));
  EXPECT_FALSE(mcp_parse_body("{} {}"));
  // The byte 0xFF can't occur in UTF-8, so the quotes around it don't make a valid string.
  EXPECT_FALSE(mcp_parse_body("\"\xff\""));
  EXPECT_TRUE(mcp_parse_body("  {\"a\":1}\n"));
  EXPECT_EQ((*mcp_parse_body(R"({"a":1,"a":2})"))["a"], 2) << "a repeated member keeps its last value";
}

}  // namespace
}  // namespace novra::mcp
