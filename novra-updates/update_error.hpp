#pragma once
// The error of the updater: a readable text, shown to the user as it stands.
#include <string>

namespace novra::updates {

struct UpdateError {
  std::string message;
};

}  // namespace novra::updates
