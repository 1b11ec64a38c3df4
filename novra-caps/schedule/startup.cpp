/*
 * Walks the chip folders under the data root, loads the saved schedules of each installed chip,
 * validates them and registers a timer for each that passes. Trouble with one document or schedule
 * goes to `warn` and the walk carries on.
 */
#include "novra-caps/schedule/startup.hpp"

#include <fmt/format.h>

#include "novra-caps/schedule/store.hpp"
#include "novra-core/text.hpp"

namespace novra::caps::schedule {

void schedules_start_all(ScheduleRegistry& registry, const std::set<std::string, std::less<>>& installed,
                         const std::filesystem::path& data_root, const std::function<void(std::string_view)>& warn) {
  auto skip = [&](std::string text) {
    if (warn) warn(text);
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(data_root, ec), end;
  // A data root that cannot be opened starts nothing and gives no warning.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    // is_directory follows links, so the is_symlink test is what keeps out a link to a folder. The
    // separate error code confines a failed query to this one entry.
    if (!it->is_directory(type_ec) || type_ec || it->is_symlink(type_ec) || type_ec) continue;
    const std::string chip_id = it->path().filename().string();
    if (!core::valid_utf8(chip_id) || !installed.contains(chip_id)) continue;
    std::vector<std::string> skipped;
    std::vector<ScheduleSpec> loaded =
        schedules_load(data_root, chip_id, &skipped);
    for (const std::string& why : skipped)
      skip(fmt::format("skip {}/{}", chip_id, why));
    // The cut comes before validation, so schedules beyond the limit are dropped without a
    // warning.
    if (loaded.size() > kSchedulesPerChip) loaded.resize(kSchedulesPerChip);
    for (ScheduleSpec& schedule : loaded) {
      auto timer = schedule_spec_validate(schedule);
      if (!timer) {
        skip(fmt::format("skip {}/{}: {}", chip_id, schedule.id, timer.error().message));
        continue;
      }
      schedule_timer_register(registry, chip_id, std::move(schedule), std::move(*timer));
    }
  }
}

}  // namespace novra::caps::schedule
