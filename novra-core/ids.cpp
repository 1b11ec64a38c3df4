/*
 * Makes random version 4 UUIDs, with or without hyphens, and holds two small helpers for server
 * addresses and the signed-out error.
 */
#include "novra-core/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "novra-core/text.hpp"

namespace novra::core {

std::string new_uuid_string() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `got` until all 16 are there.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure random source: ids would repeat
    }
    got += static_cast<std::size_t>(n);
  }
  // Fixes the version and variant bits: the third group starts with 4 and the fourth with 8, 9, a
  // or b, leaving 122 random bits.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string new_uuid_simple() {
  std::string id = new_uuid_string();
  std::erase(id, '-');
  return id;
}

std::string trim_trailing_slashes(std::string_view address) {
  // White space goes first, since a blank after the last slash would hide it from the loop.
  std::string_view s = unicode_trim(address);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

ApiError error_not_signed_in_team_server() {
  return ApiError{ApiErrorCode::invalidState, "not signed in to a team server", true};
}

}  // namespace novra::core
