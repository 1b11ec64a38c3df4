/*
 * Answers questions about the app and carries out changes for the MCP side by reading the managed
 * state behind the application handle. Reads run on the calling thread, and the studio facts add
 * one short health request to the team server. A settings change is checked on the calling thread,
 * applied on the main thread, and handed back through a promise.
 */
#include "src/mcp/host_ops.hpp"

#include <future>

#include "novra-core/ids.hpp"
#include "novra-core/json_document.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "src/mcp/app_bridge.hpp"
#include "src/mcp/mcp_state.hpp"
#include "src/mcp/mcp_types.hpp"
#include "src/command/settings_commands.hpp"
#include "src/app/build_constants.hpp"

namespace novra::app::mcp {

namespace {

constexpr std::uint64_t kHealthTimeoutSecs = 5;

std::shared_ptr<AppState> app_state(const AppHandle& app) {
  return app.state ? app.state->get<AppState>() : nullptr;
}

}  // namespace

McpAppInfo mcp_app_info(const AppHandle& app) {
  McpAppInfo info;
  info.serverUrl = team_server_url(app);
  if (cloud_session_user(app)) {
    if (auto cloud = app.state ? app.state->get<cloud::CloudContext>() : nullptr) info.cloudUrl = cloud->endpoint().base_url;
  }
  info.version = std::string(kAppVersion);
  info.buildType = std::string(kBuildType);
  info.engineApi = std::string(kEngineApiVersion);
  return info;
}

std::vector<LogRecord> mcp_recent_logs(std::size_t n) { return log_ring().newest(n); }

// Gives a tag only for a string member: {"imageTag":"v7"} yields v7, while {"imageTag":7}, an
// array or broken JSON yields nothing. Parse exceptions end here, so callers need no handler.
std::optional<std::string> image_tag_from(const std::string& body) {
  try {
    auto v = nlohmann::json::parse(body);
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("imageTag");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json mcp_studio_facts(const AppHandle& app) {
  // Stays null through every failed step below: no team server, no client, no reply or no tag in
  // the body. The other facts are still returned.
  nlohmann::json tag = nullptr;
  if (auto server = team_server_url(app)) {
    if (auto client = http_client_timeout(kHealthTimeoutSecs)) {
      HttpRequest request;
      request.url = core::trim_trailing_slashes(*server) + "/v1/health";
      if (auto reply = client->send(request))
        if (auto found = image_tag_from(reply->body)) tag = *found;
    }
  }
  return nlohmann::json{{"chips", mcp_chip_list(app)},
                        {"devPluginMode", ::novra::plugins::plugin_dev_mode()},
                        {"discoveryFile", stores::discovery_path().string()},
                        {"imageTag", std::move(tag)}};
}

nlohmann::json mcp_list_chips(const AppHandle& app) { return mcp_chip_list(app); }

std::expected<nlohmann::json, McpError> mcp_read_settings(const AppHandle& app) {
  auto state = app_state(app);
  if (!state) return std::unexpected(McpError{std::string("no application state")});
  return settings_to_json(settings_get(*state));
}

// The dump swaps invalid UTF-8 for the replacement character instead of throwing. Call this off
// the main thread: the wait at the end would block the very thread a queued job needs.
std::expected<nlohmann::json, McpError> mcp_update_settings(AppHandle& app, const nlohmann::json& patch) {
  // The settings reader is the program's strict one; it reads JSON text.
  std::string text = patch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto doc = core::json::parse(std::move(text));
  if (!doc) return std::unexpected(McpError{"invalid settings object: " + doc.error().text()});
  // Checked before anything is posted, so a malformed patch never reaches the main thread.
  auto read = read_settings_patch(doc->root());
  if (!read) return std::unexpected(McpError{"invalid settings object: " + read.error().text()});
  auto state = app_state(app);
  if (!state) return std::unexpected(McpError{std::string("run_on_main_thread: no application state")});
  if (!app.events) return std::unexpected(McpError{std::string("run_on_main_thread: no main thread")});

  using Answer = std::expected<nlohmann::json, McpError>;
  // A std::promise cannot be copied; the shared pointer lets the closure that carries it be
  // copied.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  // The raw pointer holds for the job because this call does not return until the job has answered
  // or been dropped.
  AppHandle* handle = &app;
  // The job holds the only promise: a shell that drops the job unrun breaks
  // it, and the wait below ends instead of hanging.
  app.events->post_to_main([handle, state, settings = *read, promise = std::move(promise)] {
    // A rejected update travels through the promise as an error value, not as an exception.
    auto updated = settings_update(*state, settings, *handle);
    if (!updated) return promise->set_value(std::unexpected(McpError{updated.error().message}));
    promise->set_value(settings_to_json(*updated));
  });
  // A broken promise surfaces as std::future_error and becomes an ordinary error result here.
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return std::unexpected(McpError{"settings update dropped: " + std::string(e.what())});
  }
}

void mcp_open_surface(AppHandle& app, const std::string& surface) {
  if (app.events) emit_engine_event(*app.events, event::OpenSurface{surface});
}

}  // namespace novra::app::mcp
