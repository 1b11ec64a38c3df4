// The gate's readers of identity records, its refusal detail and its cache
// windows.
#include "novra-mcp/session_gate.hpp"

#include <gtest/gtest.h>

namespace novra::mcp {
namespace {

using nlohmann::json;

// The user name is the email, else the id. The display name comes from user_metadata first, then
// falls back to the email and last to the id. A blank `full_name` or a non-string `name` is passed
// over, yet a chosen name keeps its own spaces, as " Ada " shows. An empty email counts as none.
TEST(GateIdentity, CloudNamesFollowTheirOrder) {
  struct Case {
    json user;
    std::string username, displayName;
    std::optional<std::string> email;
  } cases[] = {
      {{{"id", "u1"}, {"email", "a@x.io"}, {"user_metadata", {{"full_name", "Ada L"}}}}, "a@x.io", "Ada L", "a@x.io"},
      {{{"id", "u1"}, {"email", "a@x.io"}, {"user_metadata", {{"full_name", "  "}, {"name", " Ada "}}}}, "a@x.io", " Ada ",
       "a@x.io"},
      {{{"id", "u1"}, {"user_metadata", {{"display_name", "Disp"}, {"name", 5}}}}, "u1", "Disp", std::nullopt},
      {{{"id", "u1"}, {"email", ""}}, "u1", "u1", std::nullopt},
      {{{"id", "u1"}, {"email", "a@x.io"}}, "a@x.io", "a@x.io", "a@x.io"},
  };
  for (const auto& c : cases) {
    auto id = cloud_identity_from(c.user);
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(id) << c.user.dump();
    EXPECT_EQ(id->username, c.username) << c.user.dump();
    EXPECT_EQ(id->displayName, c.displayName) << c.user.dump();
    EXPECT_EQ(id->email, c.email) << c.user.dump();
    EXPECT_EQ(id->kind, McpSessionKind::cloud);
  }
  EXPECT_EQ(cloud_identity_from(json{{"id", ""}}).error().text, "user body carried no id");
  EXPECT_EQ(cloud_identity_from(json::array()).error().text, "user body carried no id");
}

TEST(GateIdentity, StudioDisplayNameFallsBackToTheId) {
  EXPECT_EQ(studio_identity_from(json{{"id", "s1"}, {"displayName", ""}})->displayName, "s1");
  EXPECT_EQ(studio_identity_from(json{{"id", "s1"}, {"displayName", "Sam"}})->displayName, "Sam");
  EXPECT_EQ(studio_identity_from(json{{"id", "s1"}, {"displayName", "Sam"}})->email, std::nullopt);
  // A numeric id is refused like a missing one, not turned into text.
  EXPECT_EQ(studio_identity_from(json{{"id", 7}}).error().text, "me body carried no id");
}

TEST(GateRefusal, DetailIsTrimmedAndCutByCharacters) {
  EXPECT_EQ(gate_refusal_detail("  nope \n"), "nope");
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";  // é, two bytes each
  // 130 accented letters take 260 bytes; the expected 240 bytes are 120 whole characters. A limit
  // counted in bytes would stop at half as many letters.
  EXPECT_EQ(gate_refusal_detail(accents), accents.substr(0, 240));
  EXPECT_EQ(gate_refusal_detail(std::string(120, 'a')), std::string(120, 'a'));
}

TEST(GateCache, LookupNeedsTheSameSessionAndAnAgeBelowTheLimit) {
  McpGateCacheEntry entry{McpSession{McpSessionKind::cloud, "u1"}, McpIdentity{"n", "d", {}, {}, McpSessionKind::cloud},
                          1000};
  // The entry was stored at 1000, so here its age is 44999, one below the limit. In the next line
  // the age equals the limit and the entry no longer counts.
  EXPECT_TRUE(gate_cache_lookup(entry, {McpSessionKind::cloud, "u1"}, 1000 + 44999, 45000));
  EXPECT_FALSE(gate_cache_lookup(entry, {McpSessionKind::cloud, "u1"}, 1000 + 45000, 45000));
  EXPECT_FALSE(gate_cache_lookup(entry, {McpSessionKind::studio, "u1"}, 1000, 45000));
  EXPECT_FALSE(gate_cache_lookup(entry, {McpSessionKind::cloud, "u2"}, 1000, 45000));
  EXPECT_TRUE(gate_cache_lookup(entry, {McpSessionKind::cloud, "u1"}, 10, 45000)) << "a clock behind counts as age 0";
  // An entry that was never filled matches no session, even at time 0.
  EXPECT_FALSE(gate_cache_lookup(McpGateCacheEntry{}, {McpSessionKind::cloud, "u1"}, 0, 45000));
}

}  // namespace
}  // namespace novra::mcp
