#pragma once
// The MCP servers the user registered for this machine, as NOVRA_MCP_SERVERS
// holds them: a JSON object from server id to
//   {"transport": "stdio"|"http", "command"?, "args"?: [..], "url"?}.
// One bad entry discards them all. The variable may hold tokens (in URLs or
// arguments), so a complaint about it names only the place of the fault,
// never its bytes.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-webint/mcp_client.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

using McpRegistry = std::map<std::string, McpServerConfig, std::less<>>;

// An unset or blank text gives no servers; the failure says where the text
// is wrong without quoting it.
[[nodiscard]] std::expected<McpRegistry, WebintError> mcp_registry_parse(std::string_view text);

}  // namespace novra::webint
