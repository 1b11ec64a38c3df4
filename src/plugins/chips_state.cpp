/*
 * Holds the installed-chip list, the plug-in host and the record of chip windows, with the lookups
 * that commands and the capability gate make on them. The list sits behind one mutex shared with
 * the application state: a reload replaces it whole, and chips_find_installed hands out copies.
 * Grants, enabled state and event targets are worked out afresh at each call, so a change shows at
 * the next one.
 */
#include "src/plugins/chips_state.hpp"

#include "novra-log/logging.hpp"
#include "novra-plugins/package.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/app_host_services.hpp"

namespace novra::app::plugins {

std::shared_ptr<ChipsState> chips_state_new(ChipsConfig config, AppState& state, std::shared_ptr<const HttpClients> http) {
  auto chips = std::make_shared<ChipsState>();
  chips->config = std::move(config);
  // Leftovers go before the scan below, so that it reads folders already tidied.
  novra::plugins::plugins_cleanup_staging(chips->config.roots.installed);
  novra::plugins::plugins_cleanup_staging(chips->config.roots.sideload);
  chips->installed = state.installed;
  {
    InstalledList first = novra::plugins::plugins_scan_dirs(chips->config.roots);
    std::lock_guard lock(chips->installed->mutex);
    chips->installed->value = std::move(first);
  }
  chips->services = std::make_shared<AppHostServices>();
  // The gateway port is asked for through a function and not read here, so the host gets the value
  // current at the time of asking. The function shares ownership of the HTTP clients.
  chips->host = std::make_shared<novra::plugins::PluginHost>(chips->config.data_dir, chips->services,
                                                             [http = std::move(http)] { return http->gateway_port(); },
                                                             [](std::string_view line) { log::log_event(log::LogLevel::info, "plugin", line); },
                                                             chips->config.bounds, chips->config.run_blocking);
  state.plugin_host = chips->host;
  return chips;
}

// Each setting is judged on its own: a memory limit of 512 with no timeout sets memory_max_mb to
// 512 and leaves timeout_max_ms at the default.
novra::plugins::HostBounds backend_bounds(const stores::Settings& settings) {
  novra::plugins::HostBounds bounds;
  if (settings.backendMemoryMaxMb.value_or(0) > 0) bounds.memory_max_mb = *settings.backendMemoryMaxMb;
  if (settings.backendTimeoutMaxMs.value_or(0) > 0) bounds.timeout_max_ms = *settings.backendTimeoutMaxMs;
  return bounds;
}

void chips_attach_app(ChipsState& chips, const AppHandle& app) { chips.services->attach(app); }

void plugins_reload_registry(ChipsState& chips) {
  // The folders are scanned before the lock is taken, so readers of the list do not wait for the
  // disk.
  InstalledList fresh = novra::plugins::plugins_scan_dirs(chips.config.roots);
  std::lock_guard lock(chips.installed->mutex);
  chips.installed->value = std::move(fresh);
}

std::optional<InstalledPlugin> chips_find_installed(const ChipsState& chips, std::string_view id) {
  std::lock_guard lock(chips.installed->mutex);
  return novra::plugins::plugins_find_installed(chips.installed->value, id);
}

std::string chips_describe_all(const ChipsState& chips) {
  std::lock_guard lock(chips.installed->mutex);
  return novra::plugins::plugins_describe_all(chips.installed->value);
}

novra::caps::ChipGrantsLookup chip_grants_lookup(std::shared_ptr<ChipsState> chips) {
  // Weak: copies of the application handle, which carries this lookup, live
  // inside the chip state.
  return [weak = std::weak_ptr<ChipsState>(chips)](std::string_view id) -> std::optional<std::set<std::string>> {
    auto chips = weak.lock();
    if (!chips) return std::nullopt;
    auto chip = chips_find_installed(*chips, id);
    // The two empty answers differ: nullopt means that the chip is not installed or the state is
    // gone, an empty set that it is installed but has no manifest and so no grants.
    if (!chip) return std::nullopt;
    if (!chip->manifest) return std::set<std::string>{};
    return novra::plugins::plugin_effective_grants(*chip->manifest);
  };
}

// The returned function refers to `chips` directly and must not be kept beyond the life of that
// state. For a lookup that is stored, use chip_grants_lookup.
novra::caps::ChipGrantsLookup chip_grants_of(const ChipsState& chips) {
  return [&chips](std::string_view id) -> std::optional<std::set<std::string>> {
    auto chip = chips_find_installed(chips, id);
    if (!chip) return std::nullopt;
    if (!chip->manifest) return std::set<std::string>{};
    return novra::plugins::plugin_effective_grants(*chip->manifest);
  };
}

std::expected<std::shared_ptr<ChipsState>, core::ApiError> chips_of(const AppHandle& app) {
  // A handle without managed state and one whose state lacks the chips end in the same error.
  auto chips = app.state ? app.state->get<ChipsState>() : nullptr;
  if (!chips) return std::unexpected(core::api_error_internal("the chip host is not running"));
  return chips;
}

std::expected<std::shared_ptr<AppState>, core::ApiError> app_state_of(const AppHandle& app) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("the application state is not ready"));
  return state;
}

bool chip_is_enabled(const AppState& state, std::string_view id) {
  std::lock_guard lock(state.shared->modules.mutex);
  return stores::module_is_active(state.shared->modules.value.file.modules, id);
}

// "main" comes first even for a chip with no window. If "notes" owns "pluginwin-notes-chip", the
// result is "main" and "pluginwin-notes-chip".
std::vector<std::string> chip_event_windows(const ChipsState& chips, std::string_view chip_id) {
  std::vector<std::string> labels{"main"};
  std::lock_guard lock(chips.windows_of_chips.mutex);
  for (const auto& [label, owner] : chips.windows_of_chips.value)
    if (owner == chip_id) labels.push_back(label);
  return labels;
}

void emit_plugin_event(const AppHandle& app, const ChipsState& chips, std::string_view chip_id,
                       nlohmann::json payload) {
  // Events are best effort: without an event sink, or when the event cannot be written as JSON, it
  // is dropped without an error.
  if (!app.events) return;
  auto text = engine_event_json(event::PluginEvent{std::string(chip_id), std::move(payload)});
  if (!text) return;
  // The labels are copied out first, so the window lock is not held while the event is sent.
  auto labels = chip_event_windows(chips, chip_id);
  app.events->emit_to(labels, kEngineEventName, std::move(*text));
}

}  // namespace novra::app::plugins
