#pragma once
// Notifications through the studio's team server.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-plugins/plugin_error.hpp"
#include "src/app/app_state.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::plugins {

// "self" for an absent, empty or "@me" `to`, "team" for "@team", else "targeted".
std::string_view notify_scope(const std::optional<std::string>& to);

// POST <server>/v1/notifications with the request, `pluginId` set to the chip.
[[nodiscard]] std::expected<void, novra::plugins::PluginError> notify_send_request(const HttpClients& http, const ServerSession& session, std::string_view chip_id,
                                                     const nlohmann::json& request);

// A copy of the team-server session, or invalidState "not signed in to a team server".
[[nodiscard]] std::expected<ServerSession, core::ApiError> team_server_session(const AppState& state);

}  // namespace novra::app::plugins
