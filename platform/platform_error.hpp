#pragma once
// The error of the platform calls that fail with a worded reason rather than
// a file step (the access lists, the file watcher): the text as callers show
// it. The file primitives report FileError, child processes ProcessError.
#include <string>

namespace novra::platform {

struct PlatformError {
  std::string text;

  bool operator==(const PlatformError&) const = default;
};

}  // namespace novra::platform
