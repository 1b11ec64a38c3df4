#pragma once
// The program's compiled-in description of itself: identity, the window the
// shell opens at start, where the interface comes from, the web view's
// settings, the shell plug-ins' settings, the embedded interface, the
// permission manifests of the shell's operations and its access table. Built in
// memory once at start and read-only afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access/access_table.hpp"
#include "shell/access/permission_manifest.hpp"
#include "novra-ui/asset_table.hpp"

namespace novra::ui {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded interface
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  Rgb background;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, visible_on_all_workspaces = false, content_protected = false,
       skip_taskbar = false, incognito = false, zoom_hotkeys = false, browser_extensions = false,
       use_https_scheme = false, javascript_disabled = false, center = false;
  bool drag_drop_enabled = true;  // files dropped on the window arrive as the shell's drop events
  bool link_preview = true, autofill = true;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::optional<std::string> csp;  // none: pages are served without a policy
  bool isolation = false;
  bool with_global_api = false;
  std::vector<std::string> icons;
  std::map<std::string, nlohmann::json> plugins;  // plug-in name -> its settings
};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  PackageInfo package;
  // The shell's command families, and which window may invoke which.
  shell::access::PermissionManifests manifests;
  shell::access::AccessTable access;

  const WindowConfig* window(std::string_view label) const;
  // A shell plug-in's compiled-in settings; nothing for plug-ins without any.
  std::optional<nlohmann::json> plugin_config(std::string_view name) const;
};

// Build-time constants of the core configuration (CMake cache options).
std::string_view default_cloud_url();
std::string_view chip_signing_pubkey();

inline constexpr std::string_view kUpdaterFeedPath =
    "/storage/v1/object/public/downloads/updates/stable/{{target}}-{{arch}}/latest.json";

AppContext build_app_context();

}  // namespace novra::ui
