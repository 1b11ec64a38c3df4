// The MCP client's readers and the faults it reports before and without a
// server's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-webint/mcp_client.hpp"
#include "novra-webint/mcp_registry.hpp"
#include "novra-webint/mcp_reply.hpp"

namespace novra::webint {
namespace {

// An "error" member decides the outcome by being present: even a null one wins over a "result"
// beside it. An error without a message gets the text "MCP error", which after the prefix gives
// the doubled wording. A reply with neither member is a success holding null.
TEST(McpReplies, ResultsAndErrors) {
  EXPECT_EQ(mcp_reply_result({{"id", 1}, {"result", {{"a", 1}}}}).value(), nlohmann::json({{"a", 1}}));
  EXPECT_EQ(mcp_reply_result({{"id", 1}}).value(), nullptr);
  EXPECT_EQ(mcp_reply_result({{"error", {{"message", "boom"}}}}).error().message, "MCP error: boom");
  EXPECT_EQ(mcp_reply_result({{"error", {{"code", 1}}}}).error().message, "MCP error: MCP error");
  EXPECT_EQ(mcp_reply_result({{"error", nullptr}, {"result", 1}}).error().message, "MCP error: MCP error");
  // With two data events the later one is returned, {"b":2} and not {"a":1}.
  EXPECT_EQ(mcp_sse_message("event: message\ndata: {\"a\":1}\n\ndata: {\"b\":2}\n\n").value(), nlohmann::json({{"b", 2}}));
  EXPECT_EQ(mcp_sse_message("event: x\n\n").error().message, "no SSE data in MCP reply");
  EXPECT_EQ(mcp_sse_message("data: {nope\n").error().message.rfind("SSE data is not json: ", 0), 0u);
}

TEST(McpRegistry, ReadingKeepsSecretsOutOfComplaints) {
  EXPECT_TRUE(mcp_registry_parse("").value().empty());
  EXPECT_TRUE(mcp_registry_parse("   ").value().empty());
  auto two = mcp_registry_parse(R"({"a":{"transport":"stdio"},"b":{"transport":"http","url":"http://127.0.0.1:1/mcp"},"a":{"transport":"x"}})").value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two.at("a").transport, "x");  // the later member wins
  EXPECT_EQ(two.at("a").command, std::nullopt);
  EXPECT_TRUE(two.at("a").args.empty());
  // Each text plants a marker that a complaint must not quote. A repeated server name was accepted
  // above, but the second text repeats a field inside one entry and is refused.
  for (std::string bad : {R"({"ok":{"transport":"stdio","args":["--token=S3CRET-1"]},"bad":{"url":"https://h/?key=S3CRET-2"}})",
                          R"({"x":{"transport":"stdio","transport":"http","url":"S3CRET-3"}})", R"(["S3CRET-4"])",
                          R"({"x":{"transport":"stdio","args":"S3CRET-5"}})", "S3CRET-6"}) {
    auto r = mcp_registry_parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text.find("S3CRET"), std::string::npos) << r.error().text;
  }
}

TEST(McpSessions, ConfigurationFaults) {
  struct Case {
    McpServerConfig config;
    std::string message;
  };
  // The fields are transport, command, args and url, in that order. Transport names are matched by
  // case, so "HTTP" is refused although it has a url.
  const std::vector<Case> cases = {
      {{"HTTP", {}, {}, "http://127.0.0.1:1/"}, "unsupported MCP transport 'HTTP' (stdio | http)"},
      {{"stdio", {}, {}, {}}, "stdio MCP server config is missing 'command'"},
      {{"http", {}, {}, {}}, "http MCP server config is missing 'url'"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_list_tools_run(c.config, {}).error().message, c.message);
  // /bin/true exits without writing a reply, so the client meets the end of the stream.
  auto gone = mcp_list_tools_run({"stdio", "/bin/true", {}, {}}, {});
  EXPECT_EQ(gone.error().message, "MCP server closed the stream");
  // yes repeats a message without an id for ever, so this call returns only because the client
  // gives up on unmatched messages.
  auto chatty = mcp_list_tools_run({"stdio", "/bin/sh", {"-c", "yes '{\"jsonrpc\":\"2.0\",\"method\":\"x\"}'"}, {}}, {});
  EXPECT_EQ(chatty.error().message, "no matching MCP response");
}

}  // namespace
}  // namespace novra::webint
