// The MCP client against npm's reference server (stdio and Streamable HTTP),
// the reply rules, and the registry read from the environment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/find_program.hpp"
#include "platform/spawn_process.hpp"
#include "novra-webint/mcp_client.hpp"
#include "novra-webint/mcp_registry.hpp"
#include "src/webint/tests/webint_fixture.hpp"
#include "testing/missing_requirement.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

namespace fs = std::filesystem;
// The server is run from the tests' own node_modules, so it exists only after npm ci has been run
// there.
const fs::path kServer = fs::path(NOVRA_SOURCE_DIR) / "src/webint/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Returns what is missing, or nullopt when the tests can run.
std::optional<std::string> missing_server() {
  if (!platform::find_program("node")) return "node is not installed (scripts/setup installs it)";
  if (!fs::exists(kServer)) return "npm ci has not been run in src/webint/tests/peers";
  return std::nullopt;
}

// The reference server over Streamable HTTP on a free loopback port.
class HttpEverything {
 public:
  // Takes a free port from the kernel, gives it up again and passes it to the server in PORT. The
  // path of node is dereferenced without a test, so missing_server() must have passed before an
  // object is made.
  HttpEverything() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(s);
    platform::ProcessSpec desc;
    desc.argv = {platform::find_program("node")->string(), kServer.string(), "streamableHttp"};
    desc.env = {{"PORT", std::to_string(port_)}};
    auto child = platform::spawn_process(desc, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
    if (child) pid_ = child->pid;
    // `a` still holds the chosen address, so the probe knocks on the very port given to the
    // server. It tries 200 times at 50 ms, about 10 seconds, and then goes on regardless; a server
    // that never came up shows as a failed call in the test.
    for (int i = 0; i < 200; ++i) {  // until it accepts connections
      int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      bool up = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(probe);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~HttpEverything() {
    // A failed spawn leaves pid_ at -1, which must reach neither kill nor waitpid. Otherwise the
    // whole process group is killed and the server is reaped.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Runs each test once for each transport; the parameter is the transport's name.
class McpEverything : public testing::WebintFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(missing_server());
    // Made only after the requirement check, and only for the HTTP run; over stdio the client is
    // given a command line instead.
    if (GetParam() == "http") http_ = std::make_unique<HttpEverything>();
    // The fields are transport, command, arguments and address. HTTP leaves the command and
    // arguments empty, and stdio leaves the address empty.
    config_ = GetParam() == "http" ? McpServerConfig{"http", {}, {}, http_->url()}
                                   : McpServerConfig{"stdio", platform::find_program("node")->string(), {kServer.string(), "stdio"}, {}};
    chip("tools", {"mcp:everything"});
    // This grant differs from the registered server id only in its capital letter, which lets the
    // tests tell a missing grant from a missing server.
    chip("other", {"mcp:Everything"});
    WebintServices services;
    services.mcp_servers = McpRegistry{{"everything", config_}};
    start(std::move(services));
  }

  std::unique_ptr<HttpEverything> http_;
  McpServerConfig config_;
};

TEST_P(McpEverything, ListAndCallThroughTheCommands) {
  auto tools = ok("caps_mcp_list_tools", {{"pluginId", "tools"}, {"serverId", "everything"}});
  ASSERT_TRUE(tools.is_array()) << tools;
  std::set<std::string> names;
  for (const auto& t : tools) names.insert(t["name"].get<std::string>());
  // Only a few tools are looked for, so a server that offers more of them still passes.
  EXPECT_TRUE(names.contains("echo") && names.contains("get-sum") && names.contains("trigger-long-running-operation"));

  auto echoed = ok("caps_mcp_call", {{"pluginId", "tools"}, {"serverId", "everything"}, {"tool", "echo"}, {"args", {{"message", "h\xC3\xA9 there"}}}});
  EXPECT_EQ(echoed["content"][0]["text"], "Echo: h\xC3\xA9 there") << echoed;
  // The reply's wording belongs to the server, so only the sum 2 + 40 = 42 is searched for in the
  // whole result.
  auto sum = ok("caps_mcp_call", {{"pluginId", "tools"}, {"serverId", "everything"}, {"tool", "get-sum"}, {"args", {{"a", 2}, {"b", 40}}}});
  EXPECT_NE(sum.dump().find("42"), std::string::npos) << sum;

  // A tool that fails answers a result marked as an error, or a JSON-RPC error.
  std::string bad = run("caps_mcp_call", {{"pluginId", "tools"}, {"serverId", "everything"}, {"tool", "echo"}, {"args", {{"wrong", 1}}}});
  EXPECT_TRUE(bad.find(R"("isError":true)") != std::string::npos || bad.starts_with(R"(err:{"code":"internal","message":"MCP error: )"))
      << bad;
  // Null arguments are let through to the server, so the failure seen here is about the tool and
  // not about the arguments.
  std::string unknown = run("caps_mcp_call", {{"pluginId", "tools"}, {"serverId", "everything"}, {"tool", "no-such-tool"}, {"args", nullptr}});
  EXPECT_TRUE(unknown.find(R"("isError":true)") != std::string::npos || unknown.starts_with(R"(err:{"code":"internal","message":"MCP error: )"))
      << unknown;

  // Three refusals in the order of the checks: the chip lacks the grant for "everything"; it has
  // the one for "Everything", passes the gate and finds no such server; and a chip that is not
  // installed is refused although the server exists.
  EXPECT_EQ(error("caps_mcp_list_tools", {{"pluginId", "other"}, {"serverId", "everything"}}),
            "permissionDenied: plugin did not declare the 'mcp:everything' capability");
  EXPECT_EQ(error("caps_mcp_list_tools", {{"pluginId", "other"}, {"serverId", "Everything"}}),
            "notFound: MCP server 'Everything' is not registered in host config");
  EXPECT_EQ(error("caps_mcp_list_tools", {{"pluginId", "ghost"}, {"serverId", "everything"}}),
            "invalidArgument: plugin 'ghost' is not installed / not compatible");
}

TEST_P(McpEverything, ProgressArrivesBeforeTheResult) {
  std::mutex mutex;
  std::vector<nlohmann::json> notes;
  McpOptions options;
  options.client = [] { return HttpClients().agent(std::nullopt); };
  // The lock lets the callback run on whichever thread reads the server's messages.
  options.on_notification = [&](const nlohmann::json& n) {
    std::lock_guard lock(mutex);
    notes.push_back(n);
  };
  // One second split into three steps gives three progress notes, 1, 2 and 3. The client is called
  // directly here because the notification callback is set in its options.
  auto done = mcp_call_tool_run(config_, "trigger-long-running-operation", {{"duration", 1}, {"steps", 3}}, options);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_NE(done->dump().find("Long running operation completed"), std::string::npos) << *done;
  std::vector<double> progress;
  // The server may send other notifications as well, so only the progress ones are kept. The
  // comparison then requires that none is lost, repeated or out of order.
  for (const auto& n : notes)
    if (n.value("method", "") == "notifications/progress") progress.push_back(n["params"]["progress"].get<double>());
  EXPECT_EQ(progress, (std::vector<double>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Transports, McpEverything, ::testing::Values("stdio", "http"));

// A reply that breaks off after its head is the body's failure, not the send's.
TEST(McpHttpFailures, SendAndBodyAreToldApart) {
  // The status and headers arrive whole and announce JSON, but the text stops in the middle of a
  // key, so the failure comes while the body is read.
  novra::testing::LoopbackHttpServer cut{[](const novra::testing::HttpRequest&) {
    auto reply = novra::testing::cut_reply(200, R"({"jsonrpc":"2.0","id":1,"res)", 4096);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  }};
  // This server is started only to obtain an address. Its URL is read before it is stopped, and
  // afterwards nothing answers there, so the send itself fails.
  novra::testing::LoopbackHttpServer closed{[](const novra::testing::HttpRequest&) { return novra::testing::text_reply(200, ""); }};
  const std::string nowhere = closed.base_url() + "/mcp";
  closed.stop();
  McpOptions options;
  options.client = [] { return HttpClients().agent(std::nullopt); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cut.base_url() + "/mcp", "mcp http body: "},
      {nowhere, "mcp http send: "},
  };
  // Both failures carry the code io, so the start of the message is what tells them apart.
  for (const auto& [url, start] : cases) {
    auto got = mcp_call_tool_run(McpServerConfig{"http", {}, {}, url}, "echo", nlohmann::json::object(), options);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().code, core::ApiErrorCode::io) << got.error().message;
    EXPECT_TRUE(got.error().message.starts_with(start)) << got.error().message;
  }
}

}  // namespace
}  // namespace novra::app::webint
