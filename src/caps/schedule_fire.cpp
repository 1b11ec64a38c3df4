/*
 * Connects the schedule timers to the running application. schedule_env packs the runtime, the
 * wall clock and three callbacks: one sends a firing to the chip's pages, one runs an export on
 * the chip host, and one logs warnings. schedules_start_all hands the installed chip ids to the
 * schedule library at launch. Chip and module state is shared with the rest of the program and is
 * read under its own mutexes.
 */
#include "src/caps/schedule_fire.hpp"

#include <set>

#include <fmt/format.h>

#include "novra-plugins/plugin_host.hpp"
#include "novra-stores/modules_file.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "src/app/engine_event.hpp"
#include "novra-log/logging.hpp"
#include "src/plugins/backend_call.hpp"

namespace novra::app::caps {
namespace {

using novra::caps::schedule::kScheduleLogTarget;

// Ids of the chips on disk, whatever their status.
std::set<std::string, std::less<>> installed_chip_ids(const AppHandle& app) {
  std::set<std::string, std::less<>> ids;
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  // Without application state the set is empty, so no chip counts as installed.
  if (!state) return ids;
  std::lock_guard lock(state->installed->mutex);
  for (const auto& chip : state->installed->value) ids.insert(chip.id);
  return ids;
}

}  // namespace

ScheduleEnv schedule_env(const AppHandle* app, platform::Runtime& runtime,
                         const novra::caps::schedule::WallClock& wall) {
  ScheduleEnv env{&runtime, &wall};
  // Captures the bare app pointer and looks at its event sink at each firing; a firing without a
  // sink is dropped.
  env.send = [app](const std::string& chip_id, nlohmann::json payload) {
    if (app->events) emit_engine_event(*app->events, event::PluginEvent{chip_id, std::move(payload)});
  };
  env.run_export = [app](const std::string& chip_id, const std::string& export_name, const nlohmann::json& payload,
                         std::function<void()> ended) {
    schedule_fire_wasm(*app, chip_id, export_name, payload, std::move(ended));
  };
  env.warn = [](std::string_view text) { log::log_event(log::LogLevel::warn, kScheduleLogTarget, text); };
  return env;
}

namespace {
void log_fire_failed(const std::string& chip_id, const std::string& export_name, std::string_view error) {
  log::log_event(log::LogLevel::error, kScheduleLogTarget, fmt::format("{}/{} wasm fire failed: {}", chip_id, export_name, error));
}
}  // namespace

// Each path calls `ended` once, whether the call is refused here or finishes on the host. It must
// hold a callable, since calling an empty std::function throws.
void schedule_fire_wasm(const AppHandle& app, const std::string& chip_id, const std::string& export_name,
                        const nlohmann::json& payload, std::function<void()> ended) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state || !state->plugin_host) return ended();  // not started: nothing can run
  auto failed = [&](std::string_view error) {
    log_fire_failed(chip_id, export_name, error);
    ended();
  };
  auto chip = find_installed_chip(*state, chip_id);
  if (!chip) return failed(fmt::format("plugin '{}' is not installed / not compatible", chip_id));
  bool enabled = false;
  {
    std::lock_guard lock(state->shared->modules.mutex);
    enabled = stores::module_is_active(state->shared->modules.value.file.modules, chip_id);
  }
  if (!enabled) return failed(fmt::format("plugin '{}' is not enabled", chip_id));
  // Returns without the output. From here the callback owns `ended`, so `failed`, which uses the
  // moved-from parameter, must not be called after this statement.
  plugins::backend_submit(*state->plugin_host, *chip, export_name, payload,
                          [chip_id, export_name, ended = std::move(ended)](auto output) {
                            if (!output) log_fire_failed(chip_id, export_name, novra::plugins::fmt_plugin_host_error(output.error()));
                            ended();
                          });
}

void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry, const std::filesystem::path& data_root) {
  novra::caps::schedule::schedules_start_all(registry, installed_chip_ids(app), data_root, [](std::string_view text) {
    log::log_event(log::LogLevel::warn, kScheduleLogTarget, text);
  });
}

void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry) {
  schedules_start_all(app, registry, stores::plugins_data_dir());
}

}  // namespace novra::app::caps
