#pragma once
// Where the gateway's connections may go: the IPv4 networks of the tunnel's
// allowed ranges and the team server's host name (exact, or a "*." suffix),
// and how a target host is classed against them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <netinet/in.h>

#include "novra-net/net_error.hpp"

namespace novra::net {

struct GatewayTargets {
  // (network, mask), most significant byte the first octet; host bits cleared.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nets;
  std::vector<std::string> hosts;     // lower-case
  std::vector<std::string> suffixes;  // lower-case, each beginning with "."
};

enum class TargetClass : std::uint8_t { Local, Inside, Outside };

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// "<scheme>://[user@]host[:port][/...]": the lower-case host and the port
// (443 for https, 80 for every other scheme, when none is given).
std::optional<HostPort> parse_target_url(std::string_view url);

// confInvalid "bad address range <entry>" for an IPv4 range that does not
// read; IPv6 ranges are skipped.
[[nodiscard]] std::expected<GatewayTargets, NetError> gateway_build_targets(
    const std::vector<std::string>& allowed_ips, const std::optional<std::string>& server_url);

// A decimal port 0..65535 with one optional leading "+".
std::optional<std::uint16_t> parse_port_text(std::string_view text);
// Four decimal octets without leading zeros, in the numeric form of `nets`.
std::optional<std::uint32_t> parse_dotted_quad(std::string_view text);

TargetClass classify_target_ipv4(const GatewayTargets& targets, std::uint32_t address);
TargetClass classify_target_ipv6(const GatewayTargets& targets, const in6_addr& address);
// A host as a client sent it: address literals by their address, names by
// "localhost", the exact hosts and the suffixes.
TargetClass classify_target(const GatewayTargets& targets, std::string_view host);

}  // namespace novra::net
