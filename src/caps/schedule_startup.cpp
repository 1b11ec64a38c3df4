#include "src/caps/schedule_startup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "novra-caps/schedule/store.hpp"
#include "src/app/logging.hpp"

namespace novra::app::caps {

void schedules_start_all(const AppHandle& app, ScheduleRegistry& registry, const std::filesystem::path& data_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec || it->is_symlink(type_ec) || type_ec) continue;
    const std::string chip_id = it->path().filename().string();
    if (!core::valid_utf8(chip_id)) continue;
    std::vector<novra::caps::schedule::ScheduleSpec> loaded = novra::caps::schedule::schedules_load(data_root, chip_id);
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
