#pragma once
// The App MCP server: it runs while App MCP is switched on, a team-server or
// cloud session exists and a start has succeeded. Starts, stops and restarts
// as the switch and the sessions change; every start binds a new loopback
// port, makes a new token and publishes them in the discovery document.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_error.hpp"

namespace novra::mcp {

struct McpStatus {
  bool enabled = false;
  bool listening = false;
  std::optional<std::uint16_t> port;
  bool signedIn = false;
  std::optional<std::string> session;
  std::string discoveryFile;
};

std::string mcp_status_to_json(const McpStatus& status);

class McpServer {
 public:
  // Reads the switch from the preference file; starts nothing.
  McpServer(McpHost& host, platform::Runtime& runtime, McpConfig config);
  // Stops the server and waits (bounded) for its tasks and listener.
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  McpState& state() { return *ctx_.state; }
  McpContext& context() { return ctx_; }

  // Starts a server task when switched on, not listening and a session
  // exists. Never waits.
  void ensure_running();
  // The start itself: bind, token, discovery entry, listener. Blocks.
  void server_task();
  // Takes the running record out, signals the listener, removes the
  // discovery entry in the background. Never waits for the listener.
  void stop(std::string_view reason);
  void stop_later(std::string reason);
  // What a change of the team-server session or the cloud session calls.
  void on_session_changed();

  // Stores the switch, writes it to the preference file and starts or stops.
  void set_enabled(bool enabled);
  McpStatus status();
  // The client configuration of the running server; none when not listening.
  std::optional<std::string> connection_json();
  void set_cloud_company(std::optional<std::string> org_id, std::optional<std::string> name,
                         std::optional<std::string> role);
  void bridge_deliver(const std::string& request_id, std::optional<nlohmann::json> ok,
                      std::optional<std::string> error);
  // Every entry of this process out of the discovery document.
  [[nodiscard]] std::expected<void, McpError> remove_own_entries();

 private:
  void stop_record(std::string_view reason, bool always_clear_cache,
                   const std::function<bool(const McpRunningServer&)>& owned);
  void persist_pref(bool enabled);

  McpContext ctx_;
};

}  // namespace novra::mcp
