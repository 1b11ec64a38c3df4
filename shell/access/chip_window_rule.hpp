#pragma once
// Chip and capability windows hold the main window's grants by their label
// pattern, but act only for themselves: a call that names a window or web
// view must name the caller's own, they may not speak as the program or as
// the main page on their event channels, and the operations that act for
// the whole program (restarting it, updating it, its tray, opening things outside it,
// dragging files out, showing notifications, its message boxes) stay with
// the main window. A chip's frame is decided by the same rule, for its chip.
// Chips reach those through the program's capability commands instead.
#include <string_view>

#include "shell/ipc.hpp"

namespace novra::shell::access {

// A chip's page code runs in a frame of its own inside a page of the
// program; the page's end of the frame's message channel forwards the
// frame's calls with this header naming the frame's chip, set from which
// frame the message came (never from what the message says). A stamped call
// is decided as that chip's, exactly as a chip window's would be: a stamp
// can only narrow what the page that sends it may do.
inline constexpr std::string_view kChipFrameHeader = "x-novra-chip-frame";

// The form of a chip id the program installs under.
bool chip_id_form(std::string_view id);

// Reads the frame stamp of a call into its caller. False for a stamp that
// names no chip, which is refused.
[[nodiscard]] bool take_frame_stamp(IpcRequest& request);

// A page in a "pluginwin-" window, a chip's own page anywhere, or a chip's
// frame inside any page.
bool is_chip_caller(const Caller& caller);

// Whose resources (menus, trays) a call reaches: its window's, or, for a
// chip's frame, that frame's chip's in that window. A frame owns no window.
std::string resource_owner(const Caller& caller);

// Granted by label to chip windows, kept for the main window.
bool main_window_only(std::string_view key);

// Of what chip windows hold, what a chip's frame has no use for: listeners
// whose events go to the callback channels of the page that hosts the
// frame, not to the frame (a frame hears events through its host).
bool frame_has_no_use(std::string_view key);

// Events the program itself sends to pages.
bool is_program_event(std::string_view event);

// Events that speak for the person's whole program, which only the main
// page sends (a preference changed there, applied by every window).
bool is_main_page_event(std::string_view event);

}  // namespace novra::shell::access
