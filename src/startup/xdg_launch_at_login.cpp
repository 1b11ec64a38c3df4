/*
 * Implements launch at login by passing the stored name and program path to the shell's autostart
 * functions and converting shell errors to AppError.
 */
#include "src/startup/xdg_launch_at_login.hpp"

#include "shell/autostart.hpp"

namespace novra::app::startup {
namespace {

std::expected<void, AppError> from_shell(std::expected<void, shell::ShellError> r) {
  // Only the error's text is carried over.
  if (!r) return std::unexpected(AppError{std::move(r).error().text});
  return {};
}

}  // namespace

std::expected<bool, AppError> XdgLaunchAtLogin::is_enabled() { return shell::autostart_is_enabled(name_); }

std::expected<void, AppError> XdgLaunchAtLogin::enable() {
  // Checked before the shell is called, so no entry is requested without a program to start.
  if (program_.empty()) return std::unexpected(AppError{"the program's own path is unknown"});
  return from_shell(shell::autostart_enable({name_, program_, {}}));
}

std::expected<void, AppError> XdgLaunchAtLogin::disable() { return from_shell(shell::autostart_disable(name_)); }

}  // namespace novra::app::startup
