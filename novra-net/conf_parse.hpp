#pragma once
// Reading a WireGuard configuration file into a TunnelConfig. Only what a
// user-space tunnel needs is kept; settings that would run scripts or change
// routing are dropped with a warning and never acted on.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "novra-net/tunnel_config.hpp"

namespace novra::net {

struct ParsedConf {
  TunnelConfig config;
  std::vector<std::string> warnings;  // in the order the lines gave them
};

// The error is the text the import shows after "this VPN file can't be used: ".
[[nodiscard]] std::expected<ParsedConf, NetError> parse_tunnel_conf(std::string_view text);

// Canonical standard base64 of exactly 32 bytes; the value comes back
// unchanged, else "<name> is not a valid WireGuard key".
[[nodiscard]] std::expected<std::string, NetError> check_wireguard_key(std::string_view value, std::string_view name);
// An optional "+", decimal digits, at most 65535; else "<name> is not a number".
[[nodiscard]] std::expected<std::uint16_t, NetError> parse_conf_u16(std::string_view value, std::string_view name);

}  // namespace novra::net
