#pragma once
// Base64 of RFC 4648. Decoding is strict: the standard alphabet, "="
// padding required and canonical (unused bits zero), nothing else inside.
// The URL-safe form is read without padding, as tokens carry it.
#include <optional>
#include <string>
#include <string_view>

namespace novra::app::cloud {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// The base64url alphabet, no "=" accepted, a last character whose leftover
// bits are not zero refused.
std::optional<std::string> base64url_decode_unpadded(std::string_view text);

}  // namespace novra::app::cloud
