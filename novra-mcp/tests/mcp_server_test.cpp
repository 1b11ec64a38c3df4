// The server over a host of the test's own: it starts for a team-server
// session, and its status stops saying listening once the listener is gone,
// also when nothing stopped it.
#include "novra-mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/runtime.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::mcp {
namespace {

// A host with a team session and no cloud user, so the server checks its session against the base
// URL it is given here. The other calls give neutral answers: no chips, no recent logs, empty
// settings and a refusal to change them.
class TeamHost final : public McpHost {
 public:
  explicit TeamHost(std::string base_url) : base_url_(std::move(base_url)) {}

  std::optional<TeamSession> team_session() const override { return TeamSession{base_url_, "tok"}; }
  std::optional<CloudUser> cloud_user() const override { return std::nullopt; }
  std::optional<std::string> cloud_url() const override { return std::nullopt; }
  std::expected<CloudAnswer, core::ApiError> cloud_user_record() override {
    return std::unexpected(core::api_error_internal("no cloud"));
  }
  std::expected<net::HttpClient, core::ApiError> http_client(std::uint64_t seconds) override {
    net::HttpClientConfig config;
    config.total_timeout = std::chrono::seconds(seconds);
    return net::HttpClient(config);
  }
  void log(McpLogLevel, std::string_view message) override {
    std::lock_guard lock(mutex_);
    // The text is copied because the view is only borrowed for the call.
    lines_.emplace_back(message);
  }
  void redact_register(std::string_view) override {}
  std::string redact(std::string_view text) override { return std::string(text); }
  std::vector<McpLogRecord> recent_logs(std::size_t) override { return {}; }
  void read_chips(const std::function<void(const plugins::InstalledList&, const ChipActive&)>& f) override {
    f({}, [](std::string_view) { return false; });
  }
  std::expected<nlohmann::json, McpError> read_settings() override { return nlohmann::json::object(); }
  std::expected<nlohmann::json, McpError> update_settings(const nlohmann::json&) override {
    return std::unexpected(McpError{"no settings here"});
  }
  void open_surface(const std::string&) override {}
  void bridge_request(const std::string&, std::string_view, nlohmann::json) override {}

  // Takes the same lock as log(), since the server may log from a runtime thread while the test
  // reads. The whole line must match, not just a part of it.
  bool logged(std::string_view line) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }

 private:
  std::string base_url_;
  std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

TEST(McpServerRun, StatusStopsSayingListeningWhenTheListenerEndsWithoutAStop) {
  novra::testing::ScratchDir dir;
  novra::testing::LoopbackHttpServer team([](const novra::testing::HttpRequest&) {
    return novra::testing::HttpReply{.status = 200, .body = R"({"id":"u1","displayName":"User One"})"};
  });
  TeamHost host(team.base_url());
  // Created after the host and before the server: locals are destroyed in reverse, so the server
  // goes first, while the host and the runtime it was given still exist.
  auto runtime = std::make_unique<platform::Runtime>();
  McpServer server(host, *runtime,
                   McpConfig{dir.path() / "agent-mcp-discovery.json", dir.path() / "agent-mcp.json", "0.28.0"});
  server.set_enabled(true);
  // Listening may begin some time after set_enabled returns, so the test polls every 10 ms. The
  // deadline only bounds a failing run; the assertion after the loop tells a started listener from
  // a timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.status().listening && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(server.status().listening);

  // The runtime's shutdown ends the listener's task; no stop was asked for.
  runtime->shutdown();
  // Read right after shutdown returns, without polling: by then the status must have changed, the
  // port must be gone and the log line must be written.
  EXPECT_FALSE(server.status().listening) << "the status still reports a listener that is gone";
  EXPECT_FALSE(server.status().port);
  EXPECT_TRUE(host.logged("app-mcp stopped: listener ended"));
}

}  // namespace
}  // namespace novra::mcp
