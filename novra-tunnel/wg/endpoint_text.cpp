#include "novra-tunnel/wg/endpoint_text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "novra-tunnel/ip_prefix.hpp"

namespace novra::tunnel::wg {

namespace {

sockaddr_in6 from_address(const IpAddress& a, std::uint16_t port) {
  sockaddr_in6 out{};
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(port);
  if (a.v6) {
    std::memcpy(out.sin6_addr.s6_addr, a.bytes.data(), 16);
  } else {
    out.sin6_addr.s6_addr[10] = 0xff;
    out.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(out.sin6_addr.s6_addr + 12, a.bytes.data(), 4);
  }
  return out;
}

}  // namespace

std::optional<sockaddr_in6> parse_endpoint_literal(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon), port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto address = parse_ip_address(host);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (!address || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  return from_address(*address, std::uint16_t(port));
}

std::string endpoint_text(const sockaddr_in6& a) {
  IpAddress address;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.sin6_addr.s6_addr, kMapped, 12) == 0) {
    std::memcpy(address.bytes.data(), a.sin6_addr.s6_addr + 12, 4);
  } else {
    address.v6 = true;
    std::memcpy(address.bytes.data(), a.sin6_addr.s6_addr, 16);
  }
  return host_port_text(address, ntohs(a.sin6_port));
}

sockaddr_in6 to_mapped(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET6) return *reinterpret_cast<const sockaddr_in6*>(&a);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
  IpAddress address;
  std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
  return from_address(address, ntohs(v4->sin_port));
}

}  // namespace novra::tunnel::wg
