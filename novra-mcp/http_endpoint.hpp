#pragma once
// The network face of the App MCP server: HTTP/1.1 on a loopback port, one
// route (POST /mcp), one JSON-RPC message per request, guarded by the bearer
// token of the server run. The listener also re-checks the session once a
// minute and shuts down gracefully when the run's stop signal fires.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_error.hpp"
#include "novra-mcp/stop_signal.hpp"

namespace novra::mcp {

inline constexpr std::size_t kMcpBodyLimit = 262144;
inline constexpr std::size_t kMcpMaxDepth = 127;

// A TCP listener bound to 127.0.0.1 on a port the system chose.
class BoundListener {
 public:
  virtual ~BoundListener() = default;
  virtual std::uint16_t port() const = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<BoundListener>, McpError> mcp_listener_bind();

// Serves in a task of the context's runtime until `stop` fires; returns at
// once. `ended` runs when serving ended without `stop` (a serving error, the
// runtime's shutdown). The context must outlive the task.
void mcp_listener_run(std::unique_ptr<BoundListener> listener, McpContext& ctx, std::string token,
                      std::shared_ptr<StopFlag> stop, std::function<void()> ended);

struct McpHttpReply {
  int status = 200;
  std::string content_type;  // empty: no content type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The first Authorization header carries "Bearer <token>"; the comparison
// takes time that depends only on the token's length.
bool mcp_bearer_matches(std::optional<std::string_view> authorization, std::string_view token);
// The Host header names this listener: 127.0.0.1 or localhost (IPv6 [::1]
// too) with its port. Other names would let a web page reach the endpoint
// through a rebound DNS name.
bool mcp_host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// One JSON value, at most 127 levels deep; a repeated member keeps its last
// value. Nothing on failure.
std::optional<nlohmann::json> mcp_parse_body(std::string_view body);

// The checks of a POST /mcp whose body was read whole: a reply to send, or
// the JSON-RPC object to dispatch.
std::variant<McpHttpReply, nlohmann::json> mcp_http_precheck(const McpState& state, std::string_view token,
                                                             std::uint16_t port,
                                                             std::optional<std::string_view> authorization,
                                                             std::optional<std::string_view> host,
                                                             std::string_view body);
// The answer for what the dispatch returned.
McpHttpReply mcp_http_answer(const std::optional<nlohmann::json>& reply);
McpHttpReply mcp_http_rpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);

}  // namespace novra::mcp
