#pragma once
// HTTP header values as this program passes them on: only visible ASCII
// (0x20..0x7E) and horizontal tab; a value with any other byte is dropped.
#include <string_view>

namespace novra::core {

constexpr bool header_value_printable(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace novra::core
