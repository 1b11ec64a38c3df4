#pragma once
// Why a line of the helper's channels could not be read as the message it
// should hold.
#include <string>

namespace novra::tunnel::wire {

struct DecodeError {
  std::string text;
  bool operator==(const DecodeError&) const = default;
};

}  // namespace novra::tunnel::wire
