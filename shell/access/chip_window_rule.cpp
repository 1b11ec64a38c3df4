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
// A message box is the program speaking to the person, modal over its
// main window; choosing a file (open, save) is the chip's as its own
// file-picking commands are.
constexpr auto kMainOnlyOperations = std::to_array<std::string_view>({
    "plugin:dialog|message",
});
// Of the notification family, chip windows keep only the questions.
constexpr auto kChipNotificationQueries = std::to_array<std::string_view>({
    "plugin:notification|check_permissions",
    "plugin:notification|is_permission_granted",
    "plugin:notification|permission_state",
});
constexpr auto kFrameUnused = std::to_array<std::string_view>({
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|register_listener",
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
constexpr auto kMainPageEvents = std::to_array<std::string_view>({
    "novra:pref-changed",
});

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sorted(kMainOnlyFamilies) && sorted(kMainOnlyOperations) && sorted(kChipNotificationQueries) && sorted(kFrameUnused) &&
                  sorted(kProgramEvents) && sorted(kMainPageEvents),
              "the lists stay sorted for binary search");

}  // namespace

bool chip_id_form(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return lower_or_digit(c) || c == '-' || c == '_'; });
}

bool take_frame_stamp(IpcRequest& request) {
  request.caller.frame_chip.clear();
  auto stamp = request.header(kChipFrameHeader);
  if (!stamp) return true;
  if (!chip_id_form(*stamp)) return false;
  request.caller.frame_chip = std::string(*stamp);
  return true;
}

bool is_chip_caller(const Caller& caller) {
  return caller.kind == OriginKind::Chip || caller.window_label.starts_with(kChipWindowPrefix) ||
         !caller.frame_chip.empty();
}

std::string resource_owner(const Caller& caller) {
  // No window label holds a line feed.
  if (!caller.frame_chip.empty()) return caller.window_label + "\nframe:" + caller.frame_chip;
  return caller.window_label;
}

bool main_window_only(std::string_view key) {
  for (std::string_view family : kMainOnlyFamilies)
    if (key.starts_with(family)) return true;
  if (std::binary_search(kMainOnlyOperations.begin(), kMainOnlyOperations.end(), key)) return true;
  if (key.starts_with("plugin:notification|"))
    return !std::binary_search(kChipNotificationQueries.begin(), kChipNotificationQueries.end(), key);
  return false;
}

bool frame_has_no_use(std::string_view key) {
  return std::binary_search(kFrameUnused.begin(), kFrameUnused.end(), key);
}

bool is_program_event(std::string_view event) {
  return std::binary_search(kProgramEvents.begin(), kProgramEvents.end(), event);
}

bool is_main_page_event(std::string_view event) {
  return std::binary_search(kMainPageEvents.begin(), kMainPageEvents.end(), event);
}

}  // namespace novra::shell::access
