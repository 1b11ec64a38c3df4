#pragma once
// WireGuard keys as configurations write them (standard base64 of 32 bytes)
// turned into the 64 lower-case hexadecimal digits of the UAPI text.
#include <expected>
#include <string>
#include <string_view>

#include "novra-tunnel/tunnel_error.hpp"

namespace novra::tunnel {

// Fails with "invalid WireGuard key".
[[nodiscard]] std::expected<std::string, TunnelError> hex_key(std::string_view base64_key);

}  // namespace novra::tunnel
