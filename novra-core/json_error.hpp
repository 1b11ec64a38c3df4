#pragma once
// The error of the strict JSON reader: a message and, when it concerns a place
// in the text, that place (line and column counted from 1).
#include <cstddef>
#include <string>

namespace novra::core::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no place in the text
  std::size_t column = 0;

  // "<message> at line <l> column <c>", or the message alone without a place.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

}  // namespace novra::core::json
