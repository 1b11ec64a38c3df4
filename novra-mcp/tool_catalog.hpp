#pragma once
// The eight tools the local MCP endpoint offers, as tools/list lists them.
#include <nlohmann/json.hpp>

namespace novra::mcp {

nlohmann::json mcp_tools_catalog();

}  // namespace novra::mcp
