#pragma once
// The installed-chip registry: one entry per chip id found under the
// installed, sideload and (in development mode) development roots.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_write.hpp"
#include "novra-plugins/manifest.hpp"

namespace novra::plugins {

struct InstalledPlugin {
  std::string id;
  std::string version;
  std::filesystem::path dir;
  PluginStatus status = PluginStatus::corrupt;
  std::string reason;
  std::optional<PluginManifest> manifest;
  std::optional<nlohmann::json> manifestJson;
  bool dev = false;
  bool sideload = false;
};

// Sorted by id, ids unique.
using InstalledList = std::vector<InstalledPlugin>;

struct RegistryRoots {
  std::filesystem::path installed;
  std::filesystem::path sideload;
  std::filesystem::path dev;
};
RegistryRoots default_registry_roots();  // under the data root

// On when NOVRA_PLUGIN_DEV is set, not empty and not exactly "0".
bool plugin_dev_mode();

// Adds or replaces one entry per chip folder of `root`, choosing the version
// named by the "current" pointer, else the highest version folder.
void read_installed_plugin(const std::filesystem::path& root, bool sideload,
                           std::map<std::string, InstalledPlugin>& list);
InstalledList plugins_scan_dirs(const RegistryRoots& roots);
InstalledList plugins_scan_dirs();

std::optional<InstalledPlugin> plugins_find_installed(const InstalledList& list, std::string_view id);
std::vector<McpActionDecl> plugin_mcp_exports(const InstalledList& list, std::string_view id);

// The origin under which the shell serves chip pages; the page scheme parses
// the same address forms.
inline constexpr std::string_view kPluginOrigin = "novra-plugin://localhost";
std::string plugin_ui_url(std::string_view id, std::string_view version_segment, std::string_view ui);

struct PluginInfo {
  const InstalledPlugin* entry;
};
void write_json(core::json::Writer& w, const PluginInfo& info);
// The JSON array the web interface receives for the chip screens.
std::string plugins_describe_all(const InstalledList& list);

}  // namespace novra::plugins
