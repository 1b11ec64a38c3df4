#pragma once
// The JSON-RPC methods of the local MCP endpoint (ping, initialize,
// tools/list, tools/call), their reply forms and the tool-result envelope.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_types.hpp"

namespace novra::mcp {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// Nothing for a notification (no "id" member); a reply for every other
// request, errors included.
std::optional<nlohmann::json> mcp_rpc_dispatch(McpContext& ctx, nlohmann::json request);

nlohmann::json mcp_rpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);
nlohmann::json mcp_tool_result(const nlohmann::json& value);
nlohmann::json mcp_tool_error_result(std::string_view message);
nlohmann::json mcp_logged_in_user(const McpIdentity& identity);

// A JSON-RPC error pair, for the name errors of tools/call.
using RpcError = std::pair<std::int64_t, std::string>;
[[nodiscard]] std::expected<nlohmann::json, RpcError> mcp_tools_call(McpContext& ctx, const McpIdentity& identity,
                                                                    nlohmann::json params);

// Compact, keys in byte order, invalid UTF-8 replaced.
std::string mcp_json_text(const nlohmann::json& value);

}  // namespace novra::mcp
