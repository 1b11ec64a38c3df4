/*
 * Restarts the saved schedules at launch. It walks the directories under the data root, takes each
 * directory name as a chip id, and loads, validates and registers the schedules of chips that are
 * installed. A bad entry is logged and skipped, so it does not hold back the others.
 */
#include "src/caps/schedule_startup.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "novra-caps/schedule/store.hpp"
#include "src/app/app_state.hpp"
#include "src/app/logging.hpp"

namespace novra::app::caps {

namespace {

// Ids of the chips on disk, whatever their status.
std::set<std::string, std::less<>> installed_chip_ids(const AppHandle& app) {
  std::set<std::string, std::less<>> ids;
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return ids;
  std::lock_guard lock(state->installed->mutex);
  for (const auto& chip : state->installed->value) ids.insert(chip.id);
  return ids;
}

}  // namespace

void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry, const std::filesystem::path& data_root) {
  // Taken once, before the walk, so the mutex is not held during disk access.
  const auto installed = installed_chip_ids(app);
  std::error_code ec;
  std::filesystem::directory_iterator it(data_root, ec), end;
  // A missing or unreadable root means there is nothing to start and is not reported.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    // is_directory follows links, so links are tested for separately; a directory reached through
    // one is skipped.
    if (!it->is_directory(type_ec) || type_ec || it->is_symlink(type_ec) || type_ec) continue;
    const std::string chip_id = it->path().filename().string();
    if (!core::valid_utf8(chip_id) || !installed.contains(chip_id)) continue;
    std::vector<std::string> skipped;
    std::vector<novra::caps::schedule::ScheduleSpec> loaded =
        novra::caps::schedule::schedules_load(data_root, chip_id, &skipped);
    for (const std::string& why : skipped)
      log_event(LogLevel::warn, kScheduleLogTarget, fmt::format("skip {}/{}", chip_id, why));
    // The limit applies before validation, so an entry rejected below has already used one of the
    // places.
    if (loaded.size() > kSchedulesPerChip) loaded.resize(kSchedulesPerChip);
    for (novra::caps::schedule::ScheduleSpec& schedule : loaded) {
      auto timer = novra::caps::schedule::schedule_spec_validate(schedule);
      if (!timer) {
        log_event(LogLevel::warn, kScheduleLogTarget, fmt::format("skip {}/{}: {}", chip_id, schedule.id, timer.error().message));
        continue;
      }
      schedule_timer_register(registry, app, chip_id, std::move(schedule), std::move(*timer));
    }
  }
}

void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry) {
  schedules_start_all(app, registry, stores::plugins_data_dir());
}

}  // namespace novra::app::caps
