/*
 * Writes each byte as two table lookups, 0xAB giving "ab"; the text overload views its characters
 * as unsigned bytes, so the shifts can't yield a negative index.
 */
#include "novra-core/hex.hpp"

namespace novra::core {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace novra::core
