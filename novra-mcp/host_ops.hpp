#pragma once
// The facts about the application that initialize and diag_status report.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"

namespace novra::mcp {

struct McpAppInfo {
  std::string version;
  std::string buildType;
  std::string engineApi;
  std::optional<std::string> serverUrl;  // the team-server session's, as stored
  std::optional<std::string> cloudUrl;   // only while signed in to the cloud
};

McpAppInfo mcp_app_info(McpContext& ctx);
// {chips, devPluginMode, discoveryFile, imageTag}; what cannot be had is null.
nlohmann::json mcp_studio_facts(McpContext& ctx);

// The health reply's imageTag: a string member of a JSON object, whatever
// the status.
std::optional<std::string> image_tag_from(const std::string& body);

}  // namespace novra::mcp
