#pragma once
// Where the program's schedule firings go: the chip's pages hear each one as
// a pluginEvent, and an action naming an export runs it on the chip host.
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-caps/schedule/clock.hpp"
#include "novra-caps/schedule/startup.hpp"
#include "novra-caps/schedule/timers.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::caps {

using novra::caps::schedule::kSchedulesPerChip;
using novra::caps::schedule::ScheduleEnv;
using novra::caps::schedule::ScheduleRegistry;

// Timers on `runtime` reading `wall`, firing into the application behind
// `app`, which outlives them.
ScheduleEnv schedule_env(const AppHandle* app, platform::Runtime& runtime,
                         const novra::caps::schedule::WallClock& wall);

// Puts the export in the chip's line if the chip is installed and enabled;
// the output is dropped and failures are only logged. `ended` is called once
// the call is over (at once when it never starts).
void schedule_fire_wasm(const AppHandle& app, const std::string& chip_id, const std::string& export_name,
                        const nlohmann::json& payload, std::function<void()> ended);

// The saved schedules of the installed chips under `data_root` (by default
// the chip-data root), started at launch; skips are logged.
void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry, const std::filesystem::path& data_root);
void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry);

}  // namespace novra::app::caps
