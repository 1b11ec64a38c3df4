#pragma once
// Reading what an MCP server answers: a JSON-RPC reply's result or error, and
// the message an HTTP server sends as server-sent events.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"

namespace novra::webint {

// `s` without the blanks, tabs and line ends around it.
std::string mcp_trim(std::string_view s);

// The "result" of a reply, or internal "MCP error: <message>".
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> mcp_reply_result(const nlohmann::json& reply);
// The non-empty "data:" lines of an event stream, trimmed, in order.
std::vector<std::string> mcp_sse_data(std::string_view body);
// The last of them, parsed.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> mcp_sse_message(std::string_view body);

}  // namespace novra::webint
