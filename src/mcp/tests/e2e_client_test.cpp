// A real MCP client (the SDK from npm, run by Node.js) connects to the
// endpoint over Streamable HTTP with the bearer token from the discovery
// document, initializes, lists the tools and calls two of them.
#include "novra-core/build_info.hpp"
#include "novra-stores/paths.hpp"
#include "platform/find_program.hpp"
#include "platform/run_process.hpp"
#include "novra-mcp/discovery.hpp"
#include "src/mcp/tests/mcp_fixture.hpp"

namespace novra::app::mcp {
namespace {

using nlohmann::json;

class RealClient : public testing::McpFixture {};

TEST_F(RealClient, ConnectsListsAndCalls) {
  const std::filesystem::path client_dir = std::filesystem::path(NOVRA_SOURCE_DIR) / "src/mcp/tests/client";
  auto node = platform::find_program("node");
  if (!node || !std::filesystem::exists(client_dir / "node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "Node.js and the client's npm packages (scripts/setup runs npm ci) are needed";

  ::novra::plugins::InstalledPlugin chip;
  chip.id = "notes";
  chip.version = "2.0.1";
  chip.status = ::novra::plugins::PluginStatus::ok;
  app_state_->installed->value = {chip};
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  sign_in_studio();
  wait_status(true);

  // What an agent does: find the instance in the discovery document.
  DiscoveryDoc doc = discovery_read(stores::discovery_path());
  ASSERT_EQ(doc.entries.size(), 1u);
  const DiscoveryEntry& entry = doc.entries[0];

  platform::ProcessSpec process;
  process.argv = {node->string(), "connect.mjs"};
  process.working_dir = client_dir;
  process.env = {{"NOVRA_MCP_URL", "http://127.0.0.1:" + std::to_string(entry.port) + "/mcp"},
              {"NOVRA_MCP_TOKEN", entry.token}};
  process.timeout = std::chrono::seconds(120);
  auto ran = platform::run_process(process);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(ran->succeeded()) << ran->stderr_bytes;
  json seen = json::parse(ran->stdout_bytes);

  EXPECT_EQ(seen["server"], (json{{"name", "novra-app"}, {"version", novra::core::app_version()}}));
  EXPECT_TRUE(seen["instructions"].get<std::string>().starts_with("Novra desktop App MCP (P0)"));
  EXPECT_EQ(seen["tools"], json::parse(R"(["diag_readLogs","diag_status","app_listChips","app_getSettings",
      "app_updateSettings","app_openSurface","app_invokeAction","app_readChipState"])"));
  EXPECT_EQ(seen["statusIsError"], false);
  EXPECT_EQ(seen["status"]["session"], "studio");
  EXPECT_EQ(seen["status"]["serverUrl"], team_.base_url());
  EXPECT_EQ(seen["status"]["loggedInUser"]["username"], "studio-user-1");
  EXPECT_EQ(seen["status"]["discoveryFile"], stores::discovery_path().string());
  ASSERT_EQ(seen["chips"].size(), 1u);
  EXPECT_EQ(seen["chips"][0]["id"], "notes");
  EXPECT_EQ(seen["chips"][0]["version"], "2.0.1");
  EXPECT_EQ(seen["unknown"]["code"], -32602);
  EXPECT_NE(seen["unknown"]["message"].get<std::string>().find("Unknown tool: no_such_tool"), std::string::npos);

  // The same client with a wrong token gets nowhere.
  process.env[1].value = std::string(64, '0');
  auto refused = platform::run_process(process);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->succeeded());
}

}  // namespace
}  // namespace novra::app::mcp
