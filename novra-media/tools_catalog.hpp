#pragma once
// Desktop tools a chip may offer to install: the built-in list compiled into
// the program and the studio's tools list on the team server. An installer
// is downloaded (or reused while its digest still matches), checked against
// its pinned SHA-256 and started.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/server_session.hpp"
#include "novra-media/tool_installers.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::media {

struct BuiltinTool {
  std::string name;
  std::string label;
  std::string description;
  std::string version;
  std::string installer_file;
  PinnedDownload installer;
  // Why the tool cannot run on this computer, for a tool made for another system.
  std::optional<std::string> not_here = std::nullopt;
};
const std::vector<BuiltinTool>& builtin_tools();

struct ToolCatalogEntry {
  std::string name;
  std::string label;
  std::string description;
  std::string version;
  bool canInstall = true;
  std::optional<std::string> reason = std::nullopt;  // why not, when it cannot install
};
void write_json(core::json::Writer& w, const ToolCatalogEntry& e);

// The built-in tools whose "tools:install:<name>" grant is in the set; only
// a tool that runs here and has a pinned installer can install.
std::vector<ToolCatalogEntry> tools_catalog(const std::set<std::string>& grants, const std::vector<BuiltinTool>& tools);

[[nodiscard]] std::expected<ToolInstallResult, core::ApiError> tools_install_builtin(
    std::string_view name, const std::vector<BuiltinTool>& tools, const ProgressSend& progress,
    platform::Runtime& reaper, const ClientFactory& client);

struct CatalogToolSpec {
  std::string name;
  std::string url;
  std::string sha256;
  std::string fileName;
};
// The entry as the install may use it; every failed check is the
// "malformed — refusing to install" refusal.
[[nodiscard]] std::expected<CatalogToolSpec, core::ApiError> catalog_tool_spec(std::string_view requested,
                                                                             const nlohmann::json& entry);

[[nodiscard]] std::expected<ToolInstallResult, core::ApiError> tools_install_catalog(
    const net::HttpClients& http, const core::ServerSession& session, std::string_view name, const ProgressSend& progress,
    platform::Runtime& reaper, const ClientFactory& client);

}  // namespace novra::media
