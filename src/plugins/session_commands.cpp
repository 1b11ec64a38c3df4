/*
 * Sends notifications for chips and stores the application's two server sessions.
 * set_server_session and set_storage_session fill separate slots of AppState, each with its own
 * mutex; caps_notify_send reads the server slot through team_server_session and so fails while
 * that slot is empty. Both setters clear their slot when the address is empty or the token is
 * blank, and both register a token they accept with the log redaction.
 */
#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/manifest.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-log/log_redact.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/notify.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace {

using core::ApiErrorCode;
using core::api_error_internal;
using core::api_error_invalid_argument;
using core::api_error_permission_denied;

CommandResult caps_notify_send(CommandCall& c) {
  auto chips = TRY(chips_of(c.app()));
  auto state = TRY(app_state_of(c.app()));
  const auto& id = c.get<std::string>("pluginId");
  const nlohmann::json* req = c.find<nlohmann::json>("req");
  // A missing req becomes JSON null, which notify_send_request later refuses because it is not an
  // object.
  const nlohmann::json request = req ? *req : nlohmann::json(nullptr);
  auto chip = chips_find_installed(*chips, id);
  if (!chip) return std::unexpected(api_error_invalid_argument("plugin '" + id + "' is not installed / not compatible"));
  std::optional<std::string> to;
  if (request.is_object()) {
    auto it = request.find("to");
    if (it != request.end() && it->is_string()) to = it->get<std::string>();
  }
  const std::string scope(notify_scope(to));
  // Stays false when the manifest, its capabilities or the notify part is missing. The scope must
  // be listed itself: a chip that declares only "self" is refused for "@team".
  bool declared = false;
  if (chip->manifest && chip->manifest->capabilities && chip->manifest->capabilities->notify) {
    for (const auto& s : chip->manifest->capabilities->notify->scopes) declared = declared || s == scope;
  }
  if (!declared)
    return std::unexpected(api_error_permission_denied("plugin '" + id + "' did not declare notify:" + scope));
  // Fetched after the permission check, so an undeclared scope is reported as such whether or not
  // anyone is signed in.
  auto session = TRY(team_server_session(*state));
  if (auto sent = notify_send_request(http_of(c.app()), session, id, request); !sent) {
    core::ApiError e = api_error_internal(sent.error().text);
    e.retryable = true;
    return std::unexpected(std::move(e));
  }
  return Reply::null();
}

// A token made up only of white space counts as no token in both setters.
bool blank(std::string_view text) { return core::unicode_trim(text).empty(); }

CommandResult set_server_session(CommandCall& c) {
  AppState& state = *c.state<AppState>();
  // Request URLs are built as address plus "/v1/...", so a slash left at the end would be doubled.
  const std::string address = core::trim_trailing_slashes(c.get<std::string>("serverUrl"));
  const auto& token = c.get<std::string>("token");
  // An empty address leaves the saved one in place, so signing out does not forget the server. The
  // settings lock ends with this block and is not held together with the session lock.
  if (!address.empty()) {
    std::lock_guard lock(state.shared->settings.mutex);
    auto& store = state.shared->settings.value;
    if (store.settings.serverUrl != address) (void)stores::settings_set_server_url(store, address);
  }
  bool set = false;
  {
    std::lock_guard lock(state.server_session->mutex);
    if (!address.empty() && !blank(token)) {
      // Address and token are replaced together under the lock, so a reader does not get one
      // server's token with another's address.
      state.server_session->value = ServerSession{address, token};
      set = true;
    } else {
      state.server_session->value.reset();
    }
  }
  if (set) log::log_redact_register(token);
  // The callbacks run after both locks are released, so they can read the session without a
  // deadlock. The first also runs when the session was cleared, the second only when there is an
  // address.
  if (auto chips = chips_of(c.app())) {
    if ((*chips)->on_team_session_changed) (*chips)->on_team_session_changed();
    if (!address.empty() && (*chips)->on_team_server_address) (*chips)->on_team_server_address(address);
  }
  return Reply::null();
}

CommandResult set_storage_session(CommandCall& c) {
  AppState& state = *c.state<AppState>();
  const std::string address = core::trim_trailing_slashes(c.get<std::string>("serverUrl"));
  const auto& token = c.get<std::string>("token");
  // Left empty for a sign-out, so the single assignment under the lock either stores a session or
  // clears the slot.
  std::optional<ServerSession> session;
  if (!address.empty() && !blank(token)) {
    log::log_redact_register(token);
    session = ServerSession{address, token};
  }
  std::lock_guard lock(state.storage_session->mutex);
  state.storage_session->value = std::move(session);
  return Reply::null();
}

}  // namespace

void register_session_commands(CommandTable& table) {
  table.add(CommandDef{.name = "caps_notify_send",
                       .args = {{"pluginId", ArgKind::text}, {"req", ArgKind::json, false, {}, true}},
                       .runs = Runs::sync,
                       .body = caps_notify_send});
  table.add(CommandDef{.name = "set_server_session",
                       .args = {{"serverUrl", ArgKind::text}, {"token", ArgKind::text}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::sync,
                       .body = set_server_session});
  table.add(CommandDef{.name = "set_storage_session",
                       .args = {{"serverUrl", ArgKind::text}, {"token", ArgKind::text}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::sync,
                       .body = set_storage_session});
}

}  // namespace novra::app::plugins
