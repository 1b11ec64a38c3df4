#pragma once
// The bridge to the web interface: the server asks it to act through the
// host's bridge request and waits up to the state's time-out for its answer.
// On top of it, the chip operations agents use.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_error.hpp"

namespace novra::mcp {

// Blocks the calling thread for up to the state's bridge time-out.
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_bridge_request(McpContext& ctx, std::string_view op,
                                                                         nlohmann::json payload);
// The web interface's answer; an unknown or late id is ignored.
void mcp_bridge_deliver(McpState& state, const std::string& request_id, std::optional<nlohmann::json> ok,
                        std::optional<std::string> error);

[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_invoke_action(McpContext& ctx, const std::string& chip_id,
                                                                        const std::string& action,
                                                                        nlohmann::json args);
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_read_chip_state(McpContext& ctx,
                                                                          const std::string& chip_id,
                                                                          std::optional<std::string> key);
// One record per installed chip, in list order.
nlohmann::json mcp_chip_list(McpHost& host);

}  // namespace novra::mcp
