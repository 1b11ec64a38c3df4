#pragma once
// IPv4 and IPv6 addresses and prefixes as the tunnel configuration writes
// them, and the containment test of AllowedIPs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace novra::tunnel {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

struct IpPrefix {
  IpAddress address;  // host bits kept as written
  int length = 0;

  // Host bits are ignored; an address of the other family is never inside.
  bool contains(const IpAddress& a) const;
  std::string text() const;
};

// A plain address literal (no zone, no brackets).
std::optional<IpAddress> parse_ip_address(std::string_view text);
// "address/length" with a length within the family.
std::optional<IpPrefix> parse_ip_prefix(std::string_view text);

// "a.b.c.d:port" or "[v6]:port".
std::string host_port_text(const IpAddress& a, std::uint16_t port);

}  // namespace novra::tunnel
