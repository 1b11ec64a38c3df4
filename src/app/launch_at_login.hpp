#pragma once
// The desktop's launch-at-login entry (an XDG autostart file on Linux),
// starting the program without extra arguments.
#include <expected>
#include <string>

namespace novra::app {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace novra::app
