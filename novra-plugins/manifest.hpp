#pragma once
// The chip manifest "manifest.json" and the checks that decide whether a chip
// folder is usable.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins {

struct PluginEntry {
  std::string ui;
  std::optional<std::string> wasm;
};

struct PluginEngineDeps {
  std::vector<std::string> stores, commands, runtimes;
};

struct PluginWasm {
  std::vector<std::string> exports;
  std::vector<std::string> capabilities;
  std::optional<std::uint64_t> timeoutMs;
  std::optional<std::uint32_t> memoryMaxMb;
};

struct FsRootDecl {
  std::string alias;
  std::optional<std::string> prompt;
};

struct NotifyDecl {
  std::vector<std::string> scopes;
};

struct BusDecl {
  std::vector<std::string> serves, topics;
};

struct McpActionDecl {
  std::string id;
  std::string description;
  bool destructive = false;
  std::optional<nlohmann::json> params;
};

struct StorageDecl {
  std::string server;
  bool required = false;
};

struct CapsDecl {
  std::vector<std::string> grants;
  std::vector<FsRootDecl> fsRoots;
  std::optional<NotifyDecl> notify;
  std::optional<BusDecl> bus;
  std::vector<McpActionDecl> mcpExport;
  std::optional<StorageDecl> storage;
};

struct PluginManifest {
  std::uint32_t schemaVersion = 0;
  std::string id;
  std::string version;
  std::string engineApiRange;
  PluginEntry entry;
  PluginEngineDeps engine;
  std::optional<PluginWasm> wasm;
  std::optional<CapsDecl> capabilities;
};

enum class PluginStatus { ok, incompatible, corrupt };
std::string_view plugin_status_text(PluginStatus status);

struct ManifestLoad {
  PluginStatus status = PluginStatus::corrupt;
  std::string reason;
  std::optional<PluginManifest> manifest;
  std::optional<nlohmann::json> manifestJson;
};

// Reads a parsed manifest document: keys in ascending byte order, the first
// problem wins, absent required keys reported after the present ones.
[[nodiscard]] std::expected<PluginManifest, PluginError> read_plugin_manifest(const nlohmann::json& doc);

// Never fails: every problem becomes a status and a reason.
ManifestLoad load_plugin_manifest(const std::filesystem::path& folder, std::string_view expected_id);

// True for a path that stays inside its folder: relative, without "..".
bool package_relative_path(std::string_view path);

std::set<std::string> plugin_effective_grants(const PluginManifest& manifest);
bool plugin_serves(const PluginManifest& manifest, std::string_view name);
// The back end's module file, when the chip has one.
std::optional<std::filesystem::path> plugin_logic_module(const std::filesystem::path& folder,
                                                         const PluginManifest& manifest);

}  // namespace novra::plugins
