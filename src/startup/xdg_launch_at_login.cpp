#include "src/startup/xdg_launch_at_login.hpp"

#include "shell/autostart.hpp"

namespace novra::app::startup {

std::expected<bool, std::string> XdgLaunchAtLogin::is_enabled() { return shell::autostart_is_enabled(name_); }

std::expected<void, std::string> XdgLaunchAtLogin::enable() {
  if (program_.empty()) return std::unexpected("the program's own path is unknown");
  return shell::autostart_enable({name_, program_, {}});
}

std::expected<void, std::string> XdgLaunchAtLogin::disable() { return shell::autostart_disable(name_); }

}  // namespace novra::app::startup
