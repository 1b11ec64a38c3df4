#pragma once
// The client side of the Model Context Protocol for chips: one fresh session
// per operation (start the server process, or begin an HTTP session),
// "initialize" with protocol version 2024-11-05, the one request, the end.
//   stdio: one compact JSON-RPC message per line on the child's pipes;
//   http:  one POST per message, answered with JSON or server-sent events.
// tools/call asks for progress with the request's id as the progress token;
// notifications that arrive before the reply go to `on_notification`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/mcp_reply.hpp"

namespace novra::webint {

struct McpServerConfig {
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
};

struct McpOptions {
  HttpClientMaker client;
  std::function<void(const nlohmann::json& notification)> on_notification;
  // How long a stdio server may stay silent while its reply is awaited.
  std::chrono::seconds stdio_quiet_limit{120};
};

inline constexpr std::size_t kMcpMaxLines = 1000;
inline constexpr std::size_t kMcpMaxLineBytes = 16 * 1024 * 1024;

[[nodiscard]] std::expected<nlohmann::json, core::ApiError> mcp_session_open(const McpServerConfig& config, const std::string& method,
                                                               const nlohmann::json& params, const McpOptions& options);
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> mcp_list_tools_run(const McpServerConfig& config, const McpOptions& options);
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> mcp_call_tool_run(const McpServerConfig& config, const std::string& tool,
                                                                const nlohmann::json& arguments, const McpOptions& options);

}  // namespace novra::webint
