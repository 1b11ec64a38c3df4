/*
 * Reads and changes the user settings and keeps the desktop's launch-at-login entry in line with
 * them. An update goes through a fixed path: copy the held settings, save the copy, swap it in,
 * then sync the entry and announce the change after the settings lock is released. The two
 * commands are thin wrappers that pass the shared state to settings_get and settings_update.
 */
#include "src/command/settings_commands.hpp"

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/launch_at_login.hpp"
#include "novra-log/logging.hpp"
#include "novra-core/try.hpp"

namespace novra::app {

SettingsPatch settings_get(const AppState& state) {
  std::lock_guard lock(state.shared->settings.mutex);
  return settings_view(state.shared->settings.value.settings);
}

// Returns the view taken under the lock right after the swap. A later failure to sync the desktop
// entry is logged and does not turn the saved update into an error.
std::expected<SettingsPatch, core::ApiError> settings_update(AppState& state, const SettingsPatch& patch,
                                                             AppHandle& app) {
  SettingsPatch view;
  {
    auto& guarded = state.shared->settings;
    std::lock_guard lock(guarded.mutex);
    // A value the disk refused is not the setting: what is held stays what is stored.
    stores::Settings changed = guarded.value.settings;
    // An absent field means "leave as it is": with true held, an empty patch writes true again,
    // while a patch of false writes false.
    if (patch.launchAtLogin) changed.launchAtLogin = *patch.launchAtLogin;
    auto saved = stores::write_settings(guarded.value.path, changed);
    if (!saved)
      return std::unexpected(
          core::api_error_io(stores::store_error_display(saved.error()), std::nullopt));
    guarded.value.settings = std::move(changed);
    view = settings_view(guarded.value.settings);
  }
  // Has to stay outside the block above, because it takes the settings mutex itself.
  apply_launch_at_login(app);
  if (app.events) emit_engine_event(*app.events, event::SettingsChanged{view});
  return view;
}

nlohmann::json settings_to_json(const SettingsPatch& view) {
  auto text = core::json::to_text(view, core::json::Style::Compact);
  // If the view cannot be written as text, "{}" is parsed instead, so the caller gets an empty
  // object.
  return nlohmann::json::parse(text.value_or("{}"));
}

void apply_launch_at_login(AppHandle& app) {
  if (!app.state || !app.launch_at_login) return;
  auto state = app.state->get<AppState>();
  if (!state) return;
  bool wanted = false;
  {
    std::lock_guard lock(state->shared->settings.mutex);
    wanted = state->shared->settings.value.settings.launchAtLogin;
  }
  // The wish was copied under the lock, so the calls to the desktop below run without it.
  LaunchAtLogin& entry = *app.launch_at_login;
  auto enabled = entry.is_enabled();
  // An unreadable entry state counts as unknown. Wanted and unknown tries to enable; not wanted
  // and unknown does nothing; a known state is changed only when it differs from the wish.
  if (enabled && *enabled == wanted) return;
  if (!enabled && !wanted) return;
  auto changed = wanted ? entry.enable() : entry.disable();
  if (!changed) log::log_event(log::LogLevel::warn, "app_lib", "launch-at-login sync failed: " + changed.error().text);
}

void register_settings_commands(CommandTable& table) {
  table.add(CommandDef{
      .name = "get_settings",
      .state = state_of<AppState>("AppState"),
      .runs = Runs::sync,
      .body = [](CommandCall& c) -> CommandResult { return reply_json(settings_get(*c.state<AppState>())); }});
  table.add(CommandDef{
      .name = "update_settings",
      .args = {{"settings", ArgKind::object, false, decode_with(read_settings_patch)}},
      .state = state_of<AppState>("AppState"),
      .runs = Runs::inline_,
      .body = [](CommandCall& c) -> CommandResult {
        auto view = TRY(settings_update(*c.state<AppState>(), c.get<SettingsPatch>("settings"), c.app()));
        return reply_json(view);
      }});
}

}  // namespace novra::app
