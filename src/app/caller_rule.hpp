#pragma once
// Who may call which command. The shell tells the table which web view made
// a call (window label and page origin, never anything from the body):
//   - pages from remote origins may call nothing;
//   - the main window's own pages are trusted with every command;
//   - the overlay window's page may only report its animations;
//   - chip pages (a "novra-plugin://<id>" origin, or a page in a chip window
//     "pluginwin-...") may call only what the chip host SDK offers them, and
//     only for their own chip: a `pluginId` naming another chip is refused;
//   - any other window may call nothing.
// A chip window's chip is known from its binding, made by whoever opened the
// window with the real chip id: labels are sanitised and a capability
// window's key is the chip's to choose, so a label alone cannot say which
// chip a window belongs to. A chip page in a bound window whose address
// names another chip is refused, and so is a page whose chip is known only
// from its path under the shared "novra-plugin://localhost" origin in a
// window bound to no chip.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "shell/access/chip_window_rule.hpp"
#include "shell/ipc.hpp"

namespace novra::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kOverlayWindowLabel = "novra-genie";
inline constexpr std::string_view kChipWindowPrefix = "pluginwin-";

class ChipWindowBindings {
 public:
  void bind(std::string label, std::string chip_id);
  void unbind(std::string_view label);
  std::optional<std::string> chip_of(std::string_view label) const;

 private:
  mutable std::mutex mutex_;  // guards by_label_
  std::map<std::string, std::string, std::less<>> by_label_;
};

enum class CallerClass : std::uint8_t { main, overlay, chip, refused };

struct CallerIdentity {
  CallerClass klass = CallerClass::refused;
  std::optional<std::string> chip_id;  // chip callers whose chip is known
};

CallerIdentity classify_caller(const shell::Caller& caller, const ChipWindowBindings& bindings);

// A call stamped by its page as a chip frame's is decided as that chip's,
// exactly as a chip window's would be.
inline constexpr std::string_view kChipFrameHeader = shell::access::kChipFrameHeader;

// The caller as narrowed by the chip-frame header, when the request has one.
CallerIdentity framed_caller(CallerIdentity who, std::optional<std::string_view> frame_chip);

// The commands chip pages reach through the host SDK.
bool chip_may_call(std::string_view command);
// The commands of the overlay page.
bool overlay_may_call(std::string_view command);

// Before the arguments are read: is the command open to this caller at all?
std::optional<core::ApiError> caller_refusal(std::string_view command, const shell::Caller& caller,
                                             const CallerIdentity& who);
// After they are read: a chip caller acts only for itself.
std::optional<core::ApiError> plugin_id_refusal(const CallerIdentity& who, const shell::Caller& caller,
                                                std::string_view plugin_id);

}  // namespace novra::app
