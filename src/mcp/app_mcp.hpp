#pragma once
// The App MCP server as the application holds it: the server engine over a
// host that reaches the application's sessions, log, chips, settings and web
// interface through the application handle.
#include <memory>
#include <string_view>

#include "novra-mcp/mcp_server.hpp"
#include "src/app/app_handle.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::mcp {

class AppMcpHost;

class AppMcp {
 public:
  AppMcp(AppHandle& app, log::Log& log);
  ~AppMcp();

  novra::mcp::McpServer& server() { return *server_; }

 private:
  std::unique_ptr<AppMcpHost> host_;
  std::unique_ptr<novra::mcp::McpServer> server_;
};

// Made once at start-up, after the handle has its state and runtime; reads
// the App MCP switch and starts nothing. Its diagnostics read `log`.
std::shared_ptr<AppMcp> app_mcp_create(AppHandle& app, log::Log& log);
std::shared_ptr<AppMcp> app_mcp_of(const AppHandle& app);

// What start-up and the session changes call; nothing when no server is
// managed.
void mcp_on_cloud_session_changed(AppHandle& app);
void mcp_ensure_running(AppHandle& app);
void mcp_stop(AppHandle& app, std::string_view reason);
void mcp_remove_own_entries(AppHandle& app);

}  // namespace novra::app::mcp
