#pragma once
// The desktop's launch-at-login entry (an XDG autostart file on Linux),
// starting the program without extra arguments.
#include <expected>

#include "src/app/app_error.hpp"

namespace novra::app {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  [[nodiscard]] virtual std::expected<bool, AppError> is_enabled() = 0;
  [[nodiscard]] virtual std::expected<void, AppError> enable() = 0;
  [[nodiscard]] virtual std::expected<void, AppError> disable() = 0;
};

}  // namespace novra::app
