#pragma once
// The bridge to the web interface: the app asks it to act through the
// engine event appBridgeRequest and waits up to 30 s for app_bridge_reply.
// On top of it, the chip operations agents use.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"
#include "src/mcp/mcp_error.hpp"

namespace novra::app::mcp {

// Blocks the calling thread for up to the state's bridge time-out.
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_bridge_request(AppHandle& app, std::string_view op,
                                                              nlohmann::json payload);
// The web interface's answer; an unknown or late id is ignored.
void mcp_bridge_deliver(AppHandle& app, const std::string& request_id, std::optional<nlohmann::json> ok,
                        std::optional<std::string> error);

[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_invoke_action(AppHandle& app, const std::string& chip_id,
                                                             const std::string& action, nlohmann::json args);
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_read_chip_state(AppHandle& app, const std::string& chip_id,
                                                               std::optional<std::string> key);
// One record per installed chip, in list order.
nlohmann::json mcp_chip_list(const AppHandle& app);

}  // namespace novra::app::mcp
