#pragma once
// The error of the core's text readers and writers outside the strict JSON
// reader (a timestamp, a vault scope name, a record that does not serialise):
// what is wrong, worded as callers show it.
#include <string>

namespace novra::core {

struct TextError {
  std::string text;

  bool operator==(const TextError&) const = default;
};

}  // namespace novra::core
