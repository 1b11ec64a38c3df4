#include "novra-tunnel/wg_key.hpp"

#include "novra-core/base64.hpp"
#include "novra-core/hex.hpp"

namespace novra::tunnel {

std::expected<std::string, TunnelError> hex_key(std::string_view base64_key) {
  auto bytes = core::base64_decode(base64_key);
  if (!bytes || bytes->size() != 32) return std::unexpected(tunnel_error("invalid WireGuard key"));
  return core::hex_lower(*bytes);
}

}  // namespace novra::tunnel
