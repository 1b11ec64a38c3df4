#pragma once
// The application's side of the chips: the installed-chip list, the plug-in
// host with the application's host services, the installations in flight,
// and which windows belong to which chip. Start-up builds it once and
// registers it as managed state; commands reach it through the app handle.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "novra-caps/gate.hpp"
#include "novra-plugins/frame_keys.hpp"
#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/registry.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::windows {
class WindowOps;
}

namespace novra::app::plugins {

using novra::plugins::InstalledList;
using novra::plugins::InstalledPlugin;

class AppHostServices;

struct ChipsConfig {
  novra::plugins::RegistryRoots roots = novra::plugins::default_registry_roots();
  std::filesystem::path data_dir;  // plugins-data
  // Base64 of the minisign public key file that signs cloud chips.
  std::string signing_pubkey;
  // What a back end may have whatever its manifest asks (from the settings).
  novra::plugins::HostBounds bounds;
  // Where back-end calls run: the blocking pool; none runs each call on the
  // thread that asks for it.
  novra::plugins::BlockingRunner run_blocking;
};

// The bounds the settings set; a setting left out or 0 keeps its default.
novra::plugins::HostBounds backend_bounds(const stores::Settings& settings);

struct ChipsState {
  ChipsConfig config;
  // The application state's list and host, shared.
  std::shared_ptr<Guarded<InstalledList>> installed;
  std::shared_ptr<AppHostServices> services;
  std::shared_ptr<novra::plugins::PluginHost> host;
  // Keys "<id>@<version>" of the installations running now.
  Guarded<std::set<std::string>> installing;
  // Install tasks not yet ended; the last thing each does is count down.
  std::atomic<int> install_threads{0};
  // Windows opened for chips: label -> chip id. A chip's page events reach
  // only these windows and the main window.
  Guarded<std::map<std::string, std::string>> windows_of_chips;
  // What the chip scheme knows a chip frame's requests by: keys the main
  // page asks for, one per frame it makes.
  novra::plugins::FrameKeys frame_keys;
  // The shell's windows; none in tests that open no windows.
  std::shared_ptr<windows::WindowOps> windows;
  // Installed at start-up by the subsystems that follow the team-server
  // session: the App MCP server (told after every change) and the studio
  // VPN (given every non-empty server address).
  std::function<void()> on_team_session_changed;
  std::function<void(const std::string& address)> on_team_server_address;
  // Installed by the schedules: told when a removal leaves no copy of the
  // chip installed, so that its timers stop.
  std::function<void(const std::string& chip_id)> on_chip_removed;
};

// Cleans the installers' leftovers (installed root, then sideload root),
// scans the chip folders and creates the plug-in host with empty host
// services and the application log for chip log lines, all kept in `state`
// too; the handle slot is filled later by chips_attach_app.
// The host's back ends reach the studio VPN's gateway through `http`.
std::shared_ptr<ChipsState> chips_state_new(ChipsConfig config, AppState& state, std::shared_ptr<const HttpClients> http);
// The setup step's first action: the host services get the application.
void chips_attach_app(ChipsState& chips, const AppHandle& app);

void plugins_reload_registry(ChipsState& chips);
std::optional<InstalledPlugin> chips_find_installed(const ChipsState& chips, std::string_view id);
std::string chips_describe_all(const ChipsState& chips);
// What the capability gate needs to know of a chip.
novra::caps::ChipGrantsLookup chip_grants_lookup(std::shared_ptr<ChipsState> chips);
// The same for the length of one call, without sharing the state.
novra::caps::ChipGrantsLookup chip_grants_of(const ChipsState& chips);

// The managed chip state of the running application, or an internal error.
[[nodiscard]] std::expected<std::shared_ptr<ChipsState>, core::ApiError> chips_of(const AppHandle& app);
[[nodiscard]] std::expected<std::shared_ptr<AppState>, core::ApiError> app_state_of(const AppHandle& app);

// Under the modules-state lock.
bool chip_is_enabled(const AppState& state, std::string_view id);

// Labels of the main window and of the chip's own windows.
std::vector<std::string> chip_event_windows(const ChipsState& chips, std::string_view chip_id);
void emit_plugin_event(const AppHandle& app, const ChipsState& chips, std::string_view chip_id,
                       nlohmann::json payload);

}  // namespace novra::app::plugins
