/*
 * Wires an application state, an App MCP server and a cloud context to fakes, and gives the tests
 * three ways in: commands through run, the engine's own calls through ctx, and real HTTP through
 * rpc. The constructor fills the managed state and the app handle before it creates the server,
 * because the server is built from that handle. Cloud session changes come back through the hooks,
 * which forward them to the MCP server just as set_studio_session does for the studio session.
 * Teardown stops the server and waits for it to go quiet, and the task runtime, declared last, is
 * destroyed first.
 */
#pragma once
// An application as the App MCP server sees it: the managed state with an
// AppState, the App MCP server and a cloud context on the fake cloud backend, a
// fake team server, a recording event sink, the data root in a private
// folder, and a plain HTTP client for the endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/credential_store.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/sign_in.hpp"
#include "src/cloud/cloud_hooks.hpp"
#include "src/command/command_table.hpp"
#include "novra-log/logging.hpp"
#include "novra-log/test_log.hpp"
#include "novra-mcp/mcp_state.hpp"
#include "src/mcp/app_mcp.hpp"
#include "src/mcp/mcp_commands.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::mcp {
// The engine's names, as the tests of its wiring use them.
using namespace ::novra::mcp;
}  // namespace novra::app::mcp

namespace novra::app::mcp::testing {

// Status 0 covers both a refused connection and an answer that could not be read.
struct HttpAnswer {
  int status = 0;
  std::string body;
  // A header the server repeats keeps its last value, since each one is assigned by name.
  std::map<std::string, std::string> headers;  // names lower-cased
};

// One request on a fresh connection; status 0 when the connection failed.
inline HttpAnswer http_call(std::uint16_t port, const std::string& method, const std::string& target,
                            const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers,
                            std::optional<std::string> host = std::nullopt) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  // A failed connect is an ordinary result here and records no test failure, so a test can call a
  // port where nothing listens.
  if (ec) return {};
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
  // set replaces a field of the same name, so a Host pair in the list overrides the default above,
  // and a repeated name keeps its last value.
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  // The server may answer before it has read the whole request (413): read
  // the answer whatever the write did.
  http::write(socket, req, ec);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast limits a response body to 8 MB by default, so the limit is raised to 64 MiB for large
  // tool answers.
  parser.body_limit(64 * 1024 * 1024);
  http::read(socket, buffer, parser, ec);
  // Once connected, an unreadable answer counts as a test failure, unlike a refused connection.
  if (ec) {
    ADD_FAILURE() << "read: " << ec.message();
    return {};
  }
  HttpAnswer a;
  a.status = static_cast<int>(parser.get().result_int());
  a.body = parser.get().body();
  for (const auto& f : parser.get()) {
    std::string name(f.name_string());
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = std::string(f.value());
  }
  return a;
}

class McpFixture : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir_ exists when env_ points the data
  // directory into it, and the variable is set before anything in the body runs.
  McpFixture() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    log::logging_init();
    app_state_ = std::make_shared<AppState>();
    managed_.manage(app_state_);
    cloud::CloudHooks hooks = cloud::default_cloud_hooks(app_.http);
    // The hooks capture the fixture and read its members when they are called, not now, so they
    // can be set up before app_ and mcp_ are complete.
    hooks.settings = [this] {
      return cloud::CloudEndpointSettings{cloud_fake_.base_url(), std::string(cloud_fake_.kPublishableKey)};
    };
    hooks.session_changed = [](const cloud::CloudSessionInfo&) {};
    hooks.mcp_session_changed = [this] { mcp_on_cloud_session_changed(app_); };
    hooks.mcp_ensure_running = [this] { mcp_ensure_running(app_); };
    cloud_ = std::make_shared<cloud::CloudContext>(credentials_, std::move(hooks));
    managed_.manage(cloud_);
    app_.events = &sink_;
    app_.state = &managed_;
    app_.runtime = tasks_.get();
    mcp_ = app_mcp_create(app_, log::test_log());
    managed_.manage(mcp_);
    state_ = mcp_->server().context().state;
    register_mcp_commands(table_);
  }

  // The body of a destructor runs before the members are destroyed, so the wait of up to 30
  // seconds lets server tasks finish while the fakes and the state declared here still exist.
  ~McpFixture() override {
    mcp_stop(app_, "test over");
    EXPECT_TRUE(mcp_wait_quiet(*state_, std::chrono::seconds(30))) << "server tasks still running";
  }

  McpContext& ctx() { return mcp_->server().context(); }
  McpServer& server() { return mcp_->server(); }

  // Returns the answer as text with its outcome in front, such as "ok:null". The expectation
  // covers only the dispatch, so a command that fails still returns its answer for the caller to
  // inspect.
  std::string run(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  nlohmann::json run_ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    std::string answer = run(command, args);
    EXPECT_TRUE(answer.starts_with("ok:")) << command << " " << answer;
    // Cuts off the three characters of "ok:" before parsing. A failed command gives null JSON, so
    // the test goes on with the failure recorded instead of throwing on text that is not JSON.
    return answer.starts_with("ok:") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }

  // An empty url clears the session. The inner block releases the session mutex before the change
  // is announced, so the handler never runs with that lock held.
  void set_studio_session(const std::string& url, const std::string& token) {
    {
      std::lock_guard lock(app_state_->server_session->mutex);
      if (url.empty()) app_state_->server_session->value.reset();
      else app_state_->server_session->value = ServerSession{url, token};
    }
    mcp_on_cloud_session_changed(app_);
  }
  void sign_in_studio() { set_studio_session(team_.base_url(), team_.token()); }

  // Runs the whole one-time-code flow, reading the code from the fake instead of a mailbox. An
  // ASSERT leaves only this helper, so the calling test continues after a failure here.
  void sign_in_cloud(const std::string& email) {
    auto checked = cloud::cloud_send_code_check(email);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(cloud::cloud_send_code_task(*cloud_, *checked));
    auto code = cloud_fake_.code_for(email);
    ASSERT_TRUE(code);
    auto args = cloud::cloud_verify_code_check(email, *code);
    ASSERT_TRUE(args);
    ASSERT_TRUE(cloud::cloud_verify_code_task(*cloud_, *args));
  }
  void sign_out_cloud() {
    ASSERT_TRUE(cloud_->store(std::nullopt));
    cloud_->notify();
  }

  // Waits for the background start or stop to settle into `listening`.
  nlohmann::json wait_status(bool listening) {
    nlohmann::json status;
    // A thousand tries with 10 ms between them allow at least ten seconds.
    for (int i = 0; i < 1000; ++i) {
      status = run_ok("agent_mcp_status");
      // A matching flag is not enough while a start is in progress: waiting for false just after
      // enabling would otherwise return before the server had come up.
      if (status.value("listening", false) == listening && !state_->starting.load()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "status never reached listening=" << listening << ": " << status.dump();
    return status;
  }

  // Copies port and token under one lock, so they belong to the same run of the server. Port 0
  // means it is not running.
  std::pair<std::uint16_t, std::string> running() {
    std::lock_guard lock(state_->running.mutex);
    if (!state_->running.value) return {0, ""};
    return {state_->running.value->port, state_->running.value->token};
  }

  HttpAnswer rpc(const nlohmann::json& message) {
    auto [port, token] = running();
    return http_call(port, "POST", "/mcp", message.dump(),
                     {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  novra::testing::FakeCloud cloud_fake_;
  novra::testing::FakeTeamServer team_;
  platform::MemoryCredentialStore credentials_;
  app::testing::RecordingSink sink_;
  ManagedState managed_;
  std::shared_ptr<AppState> app_state_;
  std::shared_ptr<AppMcp> mcp_;
  std::shared_ptr<McpState> state_;
  std::shared_ptr<cloud::CloudContext> cloud_;
  AppHandle app_;
  // Built from app_, so it must stay declared after it.
  CommandTable table_{app_};
  // Last, so the server's tasks are joined before the state they use goes away.
  app::testing::OwnedTaskRuntime tasks_;
};

}  // namespace novra::app::mcp::testing
