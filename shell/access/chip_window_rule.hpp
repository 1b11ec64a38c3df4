#pragma once
// Chip and capability windows hold the main window's grants by their label
// pattern, but act only for themselves: a call that names a window or web
// view must name the caller's own, they may not speak as the program on its
// own event channels, and the operations that act for the whole program
// (restarting it, updating it, its tray, opening things outside it,
// dragging files out, showing notifications) stay with the main window.
// Chips reach those through the program's capability commands instead.
#include <string_view>

#include "shell/ipc.hpp"

namespace novra::shell::access {

// A page in a "pluginwin-" window, or a chip's own page anywhere.
bool is_chip_caller(const Caller& caller);

// Granted by label to chip windows, kept for the main window.
bool main_window_only(std::string_view key);

// Events the program itself sends to pages.
bool is_program_event(std::string_view event);

}  // namespace novra::shell::access
