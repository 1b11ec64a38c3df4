#pragma once
// The error of the App-MCP subsystem's functions (the discovery document, the
// session gate's identity readers, the host operations and the chip bridge):
// the text that a tool result, a log line or a wipe report shows.
#include <string>

namespace novra::mcp {

struct McpError {
  std::string text;

  bool operator==(const McpError&) const = default;
};

}  // namespace novra::mcp
