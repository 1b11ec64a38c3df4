#include "shell/access/chip_window_rule.hpp"

#include <algorithm>
#include <array>

namespace novra::shell::access {
namespace {

constexpr std::string_view kChipWindowPrefix = "pluginwin-";

// Whole families first, then single operations; each sorted.
constexpr auto kMainOnlyFamilies = std::to_array<std::string_view>({
    "plugin:drag|",
    "plugin:opener|",
    "plugin:process|",
    "plugin:tray|",
    "plugin:updater|",
});
// Of the notification family, chip windows keep only the questions.
constexpr auto kChipNotificationQueries = std::to_array<std::string_view>({
    "plugin:notification|check_permissions",
    "plugin:notification|is_permission_granted",
    "plugin:notification|permission_state",
});
constexpr auto kProgramEvents = std::to_array<std::string_view>({
    "appUpdateProgress",
    "cloud-rt",
    "engine-event",
    "genie-clear",
    "genie-play",
    "net-status",
    "server-deploy-progress",
});

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sorted(kMainOnlyFamilies) && sorted(kChipNotificationQueries) && sorted(kProgramEvents),
              "the lists stay sorted for binary search");

}  // namespace

bool is_chip_caller(const Caller& caller) {
  return caller.kind == OriginKind::Chip || caller.window_label.starts_with(kChipWindowPrefix);
}

bool main_window_only(std::string_view key) {
  for (std::string_view family : kMainOnlyFamilies)
    if (key.starts_with(family)) return true;
  if (key.starts_with("plugin:notification|"))
    return !std::binary_search(kChipNotificationQueries.begin(), kChipNotificationQueries.end(), key);
  return false;
}

bool is_program_event(std::string_view event) {
  return std::binary_search(kProgramEvents.begin(), kProgramEvents.end(), event);
}

}  // namespace novra::shell::access
