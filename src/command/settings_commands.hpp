#pragma once
// The settings operations behind get_settings and update_settings (and the
// app MCP endpoint's settings tools). Only launchAtLogin changes here; the
// team-server address is shown but set by the server-session command.
#include <expected>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "src/app/settings_patch.hpp"

namespace novra::app {

class CommandTable;

SettingsPatch settings_get(const AppState& state);
// Saves the whole settings under the settings lock (the in-memory change
// stays when the save fails), then syncs launch-at-login and sends
// settingsChanged. The file is rewritten and the event sent even for a patch
// that changes nothing.
[[nodiscard]] std::expected<SettingsPatch, core::ApiError> settings_update(AppState& state, const SettingsPatch& patch,
                                                             AppHandle& app);
nlohmann::json settings_to_json(const SettingsPatch& view);
// Brings the desktop's entry in line with the setting; failures are logged.
// Must not be called with the settings lock held.
void apply_launch_at_login(AppHandle& app);

void register_settings_commands(CommandTable& table);

}  // namespace novra::app
