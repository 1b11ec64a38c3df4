#pragma once
// Launch at login as an XDG autostart entry that starts this program with no
// extra arguments.
#include <filesystem>
#include <string>
#include <utility>

#include "src/app/launch_at_login.hpp"

namespace novra::app::startup {

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  XdgLaunchAtLogin(std::string name, std::filesystem::path program)
      : name_(std::move(name)), program_(std::move(program)) {}
  [[nodiscard]] std::expected<bool, AppError> is_enabled() override;
  [[nodiscard]] std::expected<void, AppError> enable() override;
  [[nodiscard]] std::expected<void, AppError> disable() override;

 private:
  std::string name_;
  std::filesystem::path program_;
};

}  // namespace novra::app::startup
