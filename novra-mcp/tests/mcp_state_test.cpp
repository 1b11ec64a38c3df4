// The preference document's reading and the token of a server run.
#include "novra-mcp/mcp_state.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::mcp {
namespace {

using novra::testing::write_file;

// Anything short of one well-formed object with a boolean `enabled` reads as off. Two `enabled`
// members are refused even when both say true, while an unknown member such as `other` does no
// harm.
TEST(McpPref, OnlyAValidDocumentSwitchesOn) {
  novra::testing::ScratchDir dir;
  struct Case {
    std::optional<std::string> text;
    bool enabled;
  } cases[] = {
      {std::nullopt, false},
      {R"({"enabled": true})", true},
      {R"({"enabled": false})", false},
      {R"({"other": 1, "enabled": true})", true},
      {R"({})", false},
      {R"({"enabled": true, "enabled": true})", false},
      {R"({"enabled": "yes"})", false},
      {R"({"enabled": true} x)", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto path = dir.path() / "agent-mcp.json";
    // Clears the previous case's file, so the missing-file case really finds none; removing an
    // absent file is not an error.
    std::filesystem::remove(path);
    if (c.text) write_file(path, *c.text);
    EXPECT_EQ(mcp_read_pref(path), c.enabled) << c.text.value_or("(missing)");
    if (c.text) {
      EXPECT_EQ(novra::testing::read_file(path), *c.text) << "reading never rewrites";
    }
  }
}

TEST(McpToken, IsSixtyFourLowerHexAndNewEachTime) {
  std::string a = mcp_make_token();
  std::string b = mcp_make_token();
  EXPECT_EQ(a.size(), 64u);
  // Finding no character outside the set proves that every one is a lower-case hex digit.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace novra::mcp
