#include "novra-tunnel/ip_prefix.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <fmt/format.h>

namespace novra::tunnel {

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

bool IpPrefix::contains(const IpAddress& a) const {
  if (a.v6 != address.v6) return false;
  int full = length / 8, rest = length % 8;
  for (int i = 0; i < full; ++i)
    if (a.bytes[i] != address.bytes[i]) return false;
  if (rest == 0) return true;
  std::uint8_t mask = std::uint8_t(0xff << (8 - rest));
  return (a.bytes[full] & mask) == (address.bytes[full] & mask);
}

std::string IpPrefix::text() const { return fmt::format("{}/{}", address.text(), length); }

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  std::string s(text);
  IpAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

std::optional<IpPrefix> parse_ip_prefix(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse_ip_address(text.substr(0, slash));
  if (!address) return std::nullopt;
  std::string_view len_text = text.substr(slash + 1);
  int length = -1;
  auto [end, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), length);
  if (ec != std::errc() || end != len_text.data() + len_text.size() || len_text.empty()) return std::nullopt;
  if (length < 0 || length > (address->v6 ? 128 : 32)) return std::nullopt;
  return IpPrefix{*address, length};
}

std::string host_port_text(const IpAddress& a, std::uint16_t port) {
  return a.v6 ? fmt::format("[{}]:{}", a.text(), port) : fmt::format("{}:{}", a.text(), port);
}

}  // namespace novra::tunnel
