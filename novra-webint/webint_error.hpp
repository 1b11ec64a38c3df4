#pragma once
// The error of the web integrations' readers and requests below the
// commands (URLs, request and configuration records, the token endpoint):
// what is wrong, worded as the commands quote it after their own prefix.
#include <string>

namespace novra::webint {

struct WebintError {
  std::string text;

  bool operator==(const WebintError&) const = default;
};

}  // namespace novra::webint
