#pragma once
// The studio VPN's configuration: one peer with its keys, endpoint and
// allowed ranges, and the interface's key, addresses, DNS servers and MTU.
// Its compact JSON form is what the key store keeps and what the helper's
// "up" request carries; the view without keys is all the web view ever sees.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "novra-net/net_error.hpp"

namespace novra::net {

struct TunnelConfig {
  std::string privateKey;
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
  std::uint16_t mtu = 1420;
  std::string publicKey;
  std::optional<std::string> presharedKey;
  std::string endpoint;
  std::vector<std::string> allowedIPs;
  std::uint16_t keepalive = 0;

  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

struct TunnelConfigView {
  std::vector<std::string> addresses;
  std::string endpoint;
  std::vector<std::string> allowedIPs;
  std::vector<std::string> dns;
  std::string serverKeyFingerprint;
  bool hasPresharedKey = false;
};

// Keys in field order; presharedKey only when there is one.
nlohmann::ordered_json tunnel_config_to_json(const TunnelConfig& config);
std::string tunnel_config_json_text(const TunnelConfig& config);
// Any key order, unknown keys skipped, every key but presharedKey required
// (missing or null means none), repeated keys and wrong types refused. The
// error is the reader's text.
[[nodiscard]] std::expected<TunnelConfig, NetError> tunnel_config_from_json_text(std::string text);

TunnelConfigView tunnel_config_view(const TunnelConfig& config);
nlohmann::ordered_json tunnel_config_view_to_json(const TunnelConfigView& view);

}  // namespace novra::net
