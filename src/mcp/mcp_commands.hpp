#pragma once
// The web interface's commands for App MCP: the switch, the status, the
// client configuration, the chosen cloud company, and the bridge's replies.
namespace novra::app {
class CommandTable;
}

namespace novra::app::mcp {

void register_mcp_commands(CommandTable& table);

}  // namespace novra::app::mcp
