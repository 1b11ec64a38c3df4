#pragma once
// Starting the saved schedules at launch.
#include <filesystem>

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "novra-caps/schedule/timers.hpp"

namespace novra::caps::schedule {

inline constexpr std::size_t kSchedulesPerChip = 32;

// Every folder directly under `data_root` (not a link, its name valid UTF-8)
// that names an installed chip is taken as that chip's: the first 32 of its
// saved schedules, in document-id order, are checked and started; one that
// fails the check is logged and skipped and still takes its place among the
// 32, and a damaged document is logged and left out (renamed aside when it
// is not JSON). The folders of chips that are gone keep their schedules
// unstarted. Nothing else is asked of the chip (enabled, its grants). Never
// fails; reads files on the calling thread and returns once the timers are
// started.
// `installed` holds the ids of the chips on disk, whatever their status;
// `warn` hears each skip.
void schedules_start_all(ScheduleRegistry& registry, const std::set<std::string, std::less<>>& installed,
                         const std::filesystem::path& data_root, const std::function<void(std::string_view)>& warn);

}  // namespace novra::caps::schedule
