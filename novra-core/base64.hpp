#pragma once
// Base64 of RFC 4648. Decoding of the standard form is strict: the standard
// alphabet, "=" padding required and canonical, the unused bits of the last
// symbol zero, nothing else inside (no white space). The URL-safe form is read
// without padding, as tokens carry it.
#include <expected>
#include <string>
#include <string_view>

namespace novra::core {

// Why a text is not strict base64, in one of these texts (bytes and offsets
// in decimal):
//   "Invalid symbol <byte>, offset <offset>."
//   "Invalid input length: <length>"
//   "Invalid last symbol <byte>, offset <offset>."
//   "Invalid padding"
struct Base64Error {
  std::string text;
};

std::string base64_encode(std::string_view bytes);
// The base64url alphabet without "=" padding.
std::string base64url_encode_unpadded(std::string_view bytes);
[[nodiscard]] std::expected<std::string, Base64Error> base64_decode(std::string_view text);
// The base64url alphabet, no "=" accepted, a last character whose leftover
// bits are not zero refused.
[[nodiscard]] std::expected<std::string, Base64Error> base64url_decode_unpadded(std::string_view text);

}  // namespace novra::core
