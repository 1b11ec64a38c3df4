#pragma once
// What the MCP methods and tools reach of the rest of the app: application
// facts, recent log records, studio facts, chips, settings and surfaces.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"
#include "src/app/log_ring.hpp"
#include "src/mcp/mcp_error.hpp"

namespace novra::app::mcp {

struct McpAppInfo {
  std::string version;
  std::string buildType;
  std::string engineApi;
  std::optional<std::string> serverUrl;  // the team-server session's, as stored
  std::optional<std::string> cloudUrl;   // only while signed in to the cloud
};

McpAppInfo mcp_app_info(const AppHandle& app);
// The newest min(n, held) records, oldest first.
std::vector<LogRecord> mcp_recent_logs(std::size_t n);
// {chips, devPluginMode, discoveryFile, imageTag}; what cannot be had is null.
nlohmann::json mcp_studio_facts(const AppHandle& app);
nlohmann::json mcp_list_chips(const AppHandle& app);
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_read_settings(const AppHandle& app);
// Runs the update on the main thread and waits for it without a limit.
[[nodiscard]] std::expected<nlohmann::json, McpError> mcp_update_settings(AppHandle& app, const nlohmann::json& patch);
void mcp_open_surface(AppHandle& app, const std::string& surface);

// The health reply's imageTag: a string member of a JSON object, whatever
// the status.
std::optional<std::string> image_tag_from(const std::string& body);

}  // namespace novra::app::mcp
