/*
 * Posts a chip's notification to the team server, and gives callers the recipient's scope and the
 * session they need for it. The session is copied under its mutex, so no lock is held while the
 * request is on its way.
 */
#include "src/plugins/notify.hpp"

#include "novra-core/text.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/http_status.hpp"

namespace novra::app::plugins {

// The comparison follows the trim and respects case: " @team " gives "team", but "@Team" gives
// "targeted".
std::string_view notify_scope(const std::optional<std::string>& to) {
  if (!to) return "self";
  std::string_view trimmed = core::unicode_trim(*to);
  if (trimmed.empty() || trimmed == "@me") return "self";
  if (trimmed == "@team") return "team";
  return "targeted";
}

std::expected<void, novra::plugins::PluginError> notify_send_request(const HttpClients& http, const ServerSession& session, std::string_view chip_id,
                                                     const nlohmann::json& request) {
  if (!request.is_object()) return std::unexpected(novra::plugins::PluginError{"notify request must be a JSON object"});
  nlohmann::json body = request;
  // Set after the copy, so it replaces a pluginId that the request brought along.
  body["pluginId"] = std::string(chip_id);
  auto client = http.timeout(30);
  if (!client) return std::unexpected(novra::plugins::PluginError{"building HTTP client: " + client.error().message});
  HttpRequest req;
  req.method = "POST";
  req.url = session.baseUrl + "/v1/notifications";
  req.headers = {{"Authorization", "Bearer " + session.token}, {"Content-Type", "application/json"}};
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = client->send(req);
  if (!response) return std::unexpected(novra::plugins::PluginError{"notify send: " + response.error().message});
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(
      novra::plugins::PluginError{"notify send failed (" + http_status_text(response->status) + "): " + response->body});
}

std::expected<ServerSession, core::ApiError> team_server_session(const AppState& state) {
  std::lock_guard lock(state.server_session->mutex);
  if (state.server_session->value) return *state.server_session->value;
  core::ApiError e = core::api_error_invalid_state("not signed in to a team server");
  // Retryable, because the same call can succeed once a session has been stored.
  e.retryable = true;
  return std::unexpected(std::move(e));
}

}  // namespace novra::app::plugins
