#pragma once
// The error of the application layer's facilities below the commands (the
// opener, the launch-at-login entry, the PDF text reader) and of its start-up:
// what failed, worded as the commands and logs show it.
#include <string>

namespace novra::app {

struct AppError {
  std::string text;

  bool operator==(const AppError&) const = default;
};

}  // namespace novra::app
