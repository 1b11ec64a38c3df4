#pragma once
// The web interface's commands for App MCP: the switch, the status, the
// client configuration, the chosen cloud company, and the bridge's replies.
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::mcp {

struct McpStatus {
  bool enabled = false;
  bool listening = false;
  std::optional<std::uint16_t> port;
  bool signedIn = false;
  std::optional<std::string> session;
  std::string discoveryFile;
};

McpStatus mcp_status_collect(const AppHandle& app);
std::string mcp_status_to_json(const McpStatus& status);

// agent-mcp.json as written: {"enabled": <bool>} pretty-printed, no newline
// at the end, written in place.
std::string mcp_pref_text(bool enabled);

void register_mcp_commands(CommandTable& table);

}  // namespace novra::app::mcp
