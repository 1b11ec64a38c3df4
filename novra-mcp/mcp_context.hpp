#pragma once
// What every part of the App MCP server works with: its state, the host
// application, the runtime its tasks run on, its files and facts, and the
// way to stop the server from inside a request.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "novra-mcp/mcp_host.hpp"
#include "novra-mcp/mcp_state.hpp"

namespace novra::platform {
class Runtime;
}

namespace novra::mcp {

struct McpConfig {
  std::filesystem::path discovery_file;  // agent-mcp-discovery.json
  std::filesystem::path pref_file;       // agent-mcp.json
  std::string engine_api;                // the engine API version agents see
};

struct McpContext {
  std::shared_ptr<McpState> state;
  McpHost& host;
  platform::Runtime& runtime;
  McpConfig config;
  // Stops the server in a task of its own and returns at once, for the
  // session gate, which runs inside requests and checks of the server.
  std::function<void(std::string reason)> stop_later;
};

// On the runtime's workers and its blocking pool; an exception that escapes
// the work is dropped.
void mcp_spawn(McpContext& ctx, std::function<void()> work);
void mcp_spawn_blocking(McpContext& ctx, std::function<void()> work);

}  // namespace novra::mcp
