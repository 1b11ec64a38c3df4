/*
 * Turns configured address ranges and a server URL into match lists, and sorts destinations into
 * Local, Inside or Outside against them. IPv4 addresses are held as host-order integers
 * throughout, so a range test is one mask and one comparison. Classification tries the host as
 * IPv4, then as IPv6, and only then as a name; it never resolves names.
 */
#include "novra-net/gateway_targets.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "novra-core/text.hpp"

namespace novra::net {

// Also reads prefix lengths. One leading '+' and leading zeros are accepted, and so is 0. Checking
// the range at every digit keeps n at 655359 or less, so it cannot overflow.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text) {
  std::uint32_t out = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    // Reads up to four digits so that an overlong part is noticed and refused below.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
      value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    text.remove_prefix(digits);
    out = (out << 8) | value;
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

std::optional<HostPort> parse_target_url(std::string_view url) {
  url = core::unicode_trim(url);
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = core::ascii_lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::uint16_t port = scheme == "https" ? 443 : 80;

  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') {
      // After a bracketed host an unreadable port leaves the scheme's default; after a plain host
      // it rejects the URL.
      if (auto p = parse_port_text(rest.substr(1))) port = *p;
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    auto p = parse_port_text(authority.substr(colon + 1));
    if (!p) return std::nullopt;
    port = *p;
  } else {
    host = authority;
  }
  if (host.empty()) return std::nullopt;
  return HostPort{core::ascii_lower(host), port};
}

// A server URL that cannot be parsed adds no name and is no error, but one bad IPv4 range fails
// the whole build.
std::expected<GatewayTargets, NetError> gateway_build_targets(const std::vector<std::string>& allowed_ips,
                                                              const std::optional<std::string>& server_url) {
  GatewayTargets t;
  std::vector<std::string> names;
  if (server_url) {
    if (auto parsed = parse_target_url(*server_url)) names.push_back(parsed->host);
  }
  for (const std::string& entry : allowed_ips) {
    // IPv6 ranges are skipped, so `nets` holds IPv4 only.
    if (entry.find(':') != std::string::npos) continue;
    auto bad = [&] { return std::unexpected(NetError::conf_invalid("bad address range " + entry)); };
    std::string_view e = core::unicode_trim(entry);
    std::size_t slash = e.find('/');
    auto address = parse_dotted_quad(e.substr(0, slash));
    std::optional<std::uint16_t> prefix = 32;
    if (slash != std::string_view::npos) prefix = parse_port_text(e.substr(slash + 1));
    if (!address || !prefix || *prefix > 32) return bad();
    std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
    t.nets.emplace_back(*address & mask, mask);
  }
  for (const std::string& raw : names) {
    std::string_view n = core::unicode_trim(raw);
    while (!n.empty() && n.back() == '.') n.remove_suffix(1);
    std::string name = core::ascii_lower(n);
    // The suffix keeps its dot: "*.example" becomes ".example", which "badexample" does not end
    // with.
    if (name.size() >= 2 && name.starts_with("*.")) t.suffixes.push_back(name.substr(1));
    else if (!name.empty()) t.hosts.push_back(std::move(name));
  }
  return t;
}

TargetClass classify_target_ipv4(const GatewayTargets& t, std::uint32_t x) {
  if (x == 0 || (x >> 24) == 127 || (x >> 16) == 0xA9FE) return TargetClass::Local;
  for (auto [network, mask] : t.nets)
    if ((x & mask) == network) return TargetClass::Inside;
  return TargetClass::Outside;
}

TargetClass classify_target_ipv6(const GatewayTargets& t, const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return TargetClass::Local;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    std::uint32_t v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return classify_target_ipv4(t, ntohl(v4));
  }
  return TargetClass::Outside;
}

TargetClass classify_target(const GatewayTargets& t, std::string_view host) {
  // Brackets and trailing dots are removed first, so "[::1]" is read as an address and
  // "team.example." matches the stored "team.example".
  std::string_view h = core::unicode_trim(host);
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (auto v4 = parse_dotted_quad(h)) return classify_target_ipv4(t, *v4);
  std::string text(h);
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return classify_target_ipv6(t, v6);
  std::string n = core::ascii_lower(h);
  if (n == "localhost" || n.ends_with(".localhost")) return TargetClass::Local;
  for (const auto& exact : t.hosts)
    if (n == exact) return TargetClass::Inside;
  for (const auto& suffix : t.suffixes)
    if (n.size() > suffix.size() && n.ends_with(suffix)) return TargetClass::Inside;
  // For a name this only means that no list matched; dial_by_name goes on to classify its resolved
  // addresses.
  return TargetClass::Outside;
}

}  // namespace novra::net
