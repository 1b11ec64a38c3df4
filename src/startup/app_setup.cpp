/*
 * Runs the one-time steps that need a live shell: the purge, the tray, the main window's close
 * handler, launch at login, then the optional hooks and the schedules. The tray menu and the close
 * handler work as a pair on the window "main". A tray that cannot be made is logged and the later
 * steps still run.
 */
#include "src/startup/app_setup.hpp"

#include "novra-stores/paths.hpp"
#include "src/caps/schedule_fire.hpp"
#include "novra-log/logging.hpp"
#include "src/command/settings_commands.hpp"
#include "src/startup/open_files_purge.hpp"

namespace novra::app::startup {

void show_main_window(shell::Shell& shell) { shell.show_window("main"); }

void tray_menu_event(shell::Shell& shell, std::string_view item) {
  if (item == "open") return show_main_window(shell);
  if (item == "quit") return shell.exit(0);
}

void app_setup(shell::Shell& shell, AppHandle& app, const SetupOptions& options) {
  // Purge of old copies handed to other programs: once, beside the start.
  tasks_of(app).spawn_blocking([dir = stores::open_files_dir(), now = options.now()] { purge_open_files(dir, now); });

  if (options.tray) {
    shell::TraySpec tray;
    tray.id = std::string(kTrayId);
    tray.items = {{"open", "Open Novra"}, {"quit", "Quit Novra"}};
    // Holds the shell by reference, so the shell must outlive this handler.
    tray.on_menu = [&shell](const std::string& id) { tray_menu_event(shell, id); };
    if (auto made = shell.create_tray(std::move(tray)); !made) {
      log::log_event(log::LogLevel::error, "app_lib", "tray setup failed: " + made.error().text);
    }
  }

  // Closing the main window hides it; the tray brings it back or quits.
  if (shell.has_window("main")) {
    shell.on_close_requested("main", [&shell] {
      shell.hide_window("main");
      return true;
    });
  }

  apply_launch_at_login(app);

  if (options.start_overlay) options.start_overlay();
  if (options.allow_asset_scope) options.allow_asset_scope();
  if (app.start_module_services) app.start_module_services();
  // The registry is looked up in the managed state; without a state or a registry, no schedule is
  // started.
  if (auto schedules = app.state ? app.state->get<caps::ScheduleRegistry>() : nullptr)
    caps::schedules_start_all(app, *schedules);
}

}  // namespace novra::app::startup
