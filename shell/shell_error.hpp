#pragma once
// The error of the shell (windows, web views, trays and menus, dialogs,
// notifications, the desktop opener, the single-instance guard, the
// launch-at-login entry, the image and menu resources pages make): what
// failed, worded as the commands and pages show it.
#include <string>

namespace novra::shell {

struct ShellError {
  std::string text;

  bool operator==(const ShellError&) const = default;
};

}  // namespace novra::shell
