#pragma once
// The tunnel configuration carried by the "up" request, as the helper reads
// it: every key may be missing (the empty text, the empty list or 0) and
// nothing is checked here beyond the JSON types; the tunnel checks the values
// when it brings the device up.
#include <cstdint>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace novra::tunnel::wire {

struct TunnelConfig {
  std::string privateKey;  // standard base64 of 32 bytes
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
  std::int64_t mtu = 0;  // 0: the default
  std::string publicKey;
  std::string presharedKey;  // empty: none
  std::string endpoint;      // host:port
  std::vector<std::string> allowedIPs;
  std::int64_t keepalive = 0;  // seconds, 0: none

  bool operator==(const TunnelConfig&) const = default;
};

[[nodiscard]] core::json::Result<TunnelConfig> read_tunnel_config(core::json::ValueRef v);
// All keys, presharedKey only when there is one.
void write_json(core::json::Writer& w, const TunnelConfig& c);

}  // namespace novra::tunnel::wire
