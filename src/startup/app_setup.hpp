#pragma once
// The work that needs the live shell, once, on the main thread, before the
// event loop runs. Nothing in it can stop the start: failures are logged.
#include <functional>

#include "shell/shell.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::startup {

inline constexpr std::string_view kTrayId = "novra-tray";

// Un-minimise, show, focus the window "main"; nothing when there is none.
void show_main_window(shell::Shell& shell);

// "open" shows the main window, "quit" ends the program with 0, others nothing.
void tray_menu_event(shell::Shell& shell, std::string_view item);

struct SetupOptions {
  bool tray = true;
  // Steps of other subsystems, run in this order near the end.
  std::function<void()> start_overlay{};
  std::function<void()> allow_asset_scope{};
  std::function<std::filesystem::file_time_type()> now = [] { return std::filesystem::file_time_type::clock::now(); };
};

void app_setup(shell::Shell& shell, AppHandle& app, const SetupOptions& options = {});

}  // namespace novra::app::startup
