/*
 * Connects the MCP server engine to the application: the host class answers the engine's requests
 * for sessions, logs, chips and settings, and the free functions at the end pass application
 * events on to the server. The host holds only references, so the handle and the log must outlive
 * it. It looks up the application state anew for a call, and a missing state gives an empty answer
 * or an error. A settings change is posted to the main thread and waited for.
 */
#include "src/mcp/app_mcp.hpp"

#include <future>

#include "novra-core/json_document.hpp"
#include "novra-core/try.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "src/app/build_constants.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "novra-log/log_redact.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/logging.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "src/command/settings_commands.hpp"

namespace novra::app::mcp {

using novra::mcp::McpError;
using novra::mcp::McpLogLevel;

class AppMcpHost final : public novra::mcp::McpHost {
 public:
  AppMcpHost(AppHandle& app, log::Log& log) : app_(app), log_(log) {}

  // Both fields are copied while the mutex is held, so the caller gets a matching pair of address
  // and token.
  std::optional<novra::mcp::TeamSession> team_session() const override {
    auto state = app_state();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->server_session->mutex);
    if (!state->server_session->value) return std::nullopt;
    return novra::mcp::TeamSession{state->server_session->value->baseUrl, state->server_session->value->token};
  }

  std::optional<novra::mcp::CloudUser> cloud_user() const override {
    auto c = cloud();
    if (!c) return std::nullopt;
    auto session = c->session();
    if (!session) return std::nullopt;
    return novra::mcp::CloudUser{session->user_id, session->email};
  }

  std::optional<std::string> cloud_url() const override {
    auto c = cloud();
    if (!c) return std::nullopt;
    return c->endpoint().base_url;
  }

  // A reply is passed on with its status unjudged; a failed call or a missing cloud context
  // becomes an error.
  std::expected<novra::mcp::CloudAnswer, core::ApiError> cloud_user_record() override {
    auto c = cloud();
    if (!c) return std::unexpected(core::api_error_internal("no cloud"));
    auto reply = TRY(cloud::cloud_auth_call_retry(*c, "GET", "user", std::nullopt));
    return novra::mcp::CloudAnswer{reply.status, std::move(reply.body)};
  }

  std::expected<net::HttpClient, core::ApiError> http_client(std::uint64_t seconds) override {
    return http_of(app_).timeout(seconds);
  }

  void log(McpLogLevel level, std::string_view message) override {
    // Levels other than error and warn are logged as info. Before :: the name log can only mean a
    // namespace or type, so the method of the same name does not get in the way.
    const log::LogLevel l = level == McpLogLevel::error ? log::LogLevel::error
                       : level == McpLogLevel::warn ? log::LogLevel::warn
                                                    : log::LogLevel::info;
    log::log_event(l, novra::mcp::kLogTarget, std::string(message));
  }

  void redact_register(std::string_view secret) override { log_.redactions().add(secret); }
  std::string redact(std::string_view text) override { return log_.redactions().apply(text); }

  std::vector<novra::mcp::McpLogRecord> recent_logs(std::size_t n) override {
    std::vector<novra::mcp::McpLogRecord> out;
    for (auto& r : log_.ring().newest(n))
      out.push_back({std::move(r.level), r.ts, std::move(r.module), std::move(r.message)});
    return out;
  }

  // The callback runs once: with both mutexes held, or with an empty list and nothing active when
  // there is no state. It must not keep the list or the predicate after it returns, as the
  // predicate refers to the locked module data.
  void read_chips(const std::function<void(const plugins::InstalledList&, const novra::mcp::ChipActive&)>& f) override {
    auto state = app_state();
    if (!state) return f({}, [](std::string_view) { return false; });
    // Modules state before the installed-chip list, the one order both are
    // ever taken together.
    std::lock_guard modules_lock(state->shared->modules.mutex);
    std::lock_guard installed_lock(state->installed->mutex);
    const auto& modules = state->shared->modules.value.file.modules;
    f(state->installed->value, [&](std::string_view id) { return stores::module_is_active(modules, id); });
  }

  std::expected<nlohmann::json, McpError> read_settings() override {
    auto state = app_state();
    if (!state) return std::unexpected(McpError{std::string("no application state")});
    return settings_to_json(settings_get(*state));
  }

  // Checks the patch on the calling thread, then has the main thread apply it and blocks without a
  // time limit until the job has answered or been destroyed. A malformed patch is refused before
  // anything is posted.
  std::expected<nlohmann::json, McpError> update_settings(const nlohmann::json& patch) override {
    // The settings reader is the program's strict one; it reads JSON text.
    std::string text = patch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto doc = core::json::parse(std::move(text));
    if (!doc) return std::unexpected(McpError{"invalid settings object: " + doc.error().text()});
    auto read = read_settings_patch(doc->root());
    if (!read) return std::unexpected(McpError{"invalid settings object: " + read.error().text()});
    auto state = app_state();
    if (!state) return std::unexpected(McpError{std::string("run_on_main_thread: no application state")});
    if (!app_.events) return std::unexpected(McpError{std::string("run_on_main_thread: no main thread")});

    using Answer = std::expected<nlohmann::json, McpError>;
    // std::promise cannot be copied; behind a shared pointer, the job that captures it can be.
    auto promise = std::make_shared<std::promise<Answer>>();
    // The future must be taken now, as the promise moves into the job below.
    std::future<Answer> answer = promise->get_future();
    AppHandle* handle = &app_;
    // The job holds the only promise: a shell that drops the job unrun breaks
    // it, and the wait below ends instead of hanging.
    app_.events->post_to_main([handle, state, settings = *read, promise = std::move(promise)] {
      auto updated = settings_update(*state, settings, *handle);
      if (!updated) return promise->set_value(std::unexpected(McpError{updated.error().message}));
      promise->set_value(settings_to_json(*updated));
    });
    try {
      // When the promise is destroyed without a value, get throws a broken-promise future_error,
      // which becomes the answer below.
      return answer.get();
    } catch (const std::future_error& e) {
      return std::unexpected(McpError{"settings update dropped: " + std::string(e.what())});
    }
  }

  void open_surface(const std::string& surface) override {
    if (app_.events) emit_engine_event(*app_.events, event::OpenSurface{surface});
  }

  void bridge_request(const std::string& request_id, std::string_view op, nlohmann::json payload) override {
    if (app_.events) emit_engine_event(*app_.events, event::AppBridgeRequest{request_id, std::string(op), std::move(payload)});
  }

 private:
  // Null when the handle has no state, which callers check. The shared pointer keeps the object
  // alive during the call.
  std::shared_ptr<AppState> app_state() const { return app_.state ? app_.state->get<AppState>() : nullptr; }
  std::shared_ptr<cloud::CloudContext> cloud() const {
    return app_.state ? app_.state->get<cloud::CloudContext>() : nullptr;
  }

  AppHandle& app_;
  log::Log& log_;
};

// The server is given a reference to the host, so host_ has to stay declared before server_ in the
// class: it is built first and destroyed last.
AppMcp::AppMcp(AppHandle& app, log::Log& log)
    : host_(std::make_unique<AppMcpHost>(app, log)),
      server_(std::make_unique<novra::mcp::McpServer>(
          *host_, tasks_of(app).runtime(),
          novra::mcp::McpConfig{stores::discovery_path(), stores::agent_mcp_pref_path(), std::string(kEngineApiVersion)})) {}

// Defined here, where AppMcpHost is a complete type; the header only declares that class, and
// unique_ptr needs the full type to delete it.
AppMcp::~AppMcp() = default;

std::shared_ptr<AppMcp> app_mcp_create(AppHandle& app, log::Log& log) { return std::make_shared<AppMcp>(app, log); }

std::shared_ptr<AppMcp> app_mcp_of(const AppHandle& app) {
  if (!app.state) return nullptr;
  return app.state->get<AppMcp>();
}

// The shared pointer from app_mcp_of keeps the server alive for the length of the call, here and
// in the functions below.
void mcp_on_cloud_session_changed(AppHandle& app) {
  if (auto mcp = app_mcp_of(app)) mcp->server().on_session_changed();
}

void mcp_ensure_running(AppHandle& app) {
  if (auto mcp = app_mcp_of(app)) mcp->server().ensure_running();
}

void mcp_stop(AppHandle& app, std::string_view reason) {
  if (auto mcp = app_mcp_of(app)) mcp->server().stop(reason);
}

void mcp_remove_own_entries(AppHandle& app) {
  if (auto mcp = app_mcp_of(app)) (void)mcp->server().remove_own_entries();
}

}  // namespace novra::app::mcp
