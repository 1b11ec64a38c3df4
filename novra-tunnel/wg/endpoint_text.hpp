#pragma once
// UDP endpoints of the device, held as IPv6 socket addresses with IPv4 as
// mapped addresses, and their "addr:port" texts ("[v6]:port").
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace novra::tunnel::wg {

// An address literal and a decimal port.
std::optional<sockaddr_in6> parse_endpoint_literal(std::string_view text);
std::string endpoint_text(const sockaddr_in6& a);
sockaddr_in6 to_mapped(const sockaddr_storage& a);

}  // namespace novra::tunnel::wg
