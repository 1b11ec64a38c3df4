/*
 * Turns the text of a WireGuard configuration into a TunnelConfig plus warnings. parse_tunnel_conf
 * walks the lines once, remembers the current section and hands keys and numbers to the two check
 * functions, whose first failure ends the parse. Settings it does not use only add a warning.
 * Required settings are checked after the last line, so their order within a section does not
 * matter.
 */
#include "novra-net/conf_parse.hpp"

#include <arpa/inet.h>

#include <optional>

#include <fmt/format.h>

#include "novra-core/base64.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text.hpp"
#include "novra-core/vault_scope.hpp"

namespace novra::net {
namespace {

// Entries must be in lower case, because the parser lowers the key before comparing.
constexpr std::string_view kScriptKeys[] = {"preup",  "postup",   "predown",    "postdown",
                                            "table", "fwmark", "saveconfig", "listenport"};

enum class Section : std::uint8_t { none, interface, peer };

// Splits at "," and keeps the trimmed, non-empty pieces.
std::vector<std::string> list_pieces(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = value.find(',', start);
    // The last piece has no comma after it, so it is stored before the loop ends. "a, ,b," gives
    // "a" and "b", and an empty value gives an empty list.
    std::string_view piece = core::unicode_trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool ip_literal(const std::string& text) {
  // 16 bytes hold the larger of the two forms, IPv6. The converted address is dropped, as only
  // success matters.
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// for "a\n" the second pass starts at 2, the size of the text, and stops without storing anything.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::expected<std::string, NetError> check_wireguard_key(std::string_view value, std::string_view name) {
  auto bytes = core::base64_decode(value);
  // The length is that of the decoded bytes; 32 of them take 44 characters of padded base64.
  if (!bytes || bytes->size() != 32) return std::unexpected(NetError::conf_invalid(fmt::format("{} is not a valid WireGuard key", name)));
  return std::string(value);
}

std::expected<std::uint16_t, NetError> parse_conf_u16(std::string_view value, std::string_view name) {
  auto not_a_number = [&] { return std::unexpected(NetError::conf_invalid(fmt::format("{} is not a number", name))); };
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return not_a_number();
  std::uint32_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return not_a_number();
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps n from overflowing: it is at most 65535 before a step, so at
    // most 655359 after it. "65536" fails on its last digit.
    if (n > 65535) return not_a_number();
  }
  return static_cast<std::uint16_t>(n);
}

std::expected<ParsedConf, NetError> parse_tunnel_conf(std::string_view text) {
  Section section = Section::none;
  int peers = 0;
  ParsedConf out;
  TunnelConfig& c = out.config;
  std::optional<std::string> private_key, public_key, endpoint;

  for (std::string_view raw : split_lines(text)) {
    // Without a "#", find gives npos and substr keeps the whole line. A comment may also follow a
    // setting on its line.
    std::string_view line = raw.substr(0, raw.find('#'));
    line = core::unicode_trim(line);
    if (line.empty()) continue;
    std::string lower = core::ascii_lower(line);
    if (lower == "[interface]") {
      section = Section::interface;
      continue;
    }
    if (lower == "[peer]") {
      section = Section::peer;
      // Counted here and judged after the loop, since the values of a second peer would mix with
      // those of the first.
      ++peers;
      continue;
    }
    // The first "=" splits the line, so the padding "=" at the end of a base64 key stays in the
    // value.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(NetError::conf_invalid("unreadable line " + core::quoted_text_literal(line)));
    std::string key = core::ascii_lower(core::unicode_trim(line.substr(0, eq)));
    std::string_view value = core::unicode_trim(line.substr(eq + 1));

    // This test comes before the section is looked at, so these keys are dropped wherever they
    // stand, even ahead of the first header.
    bool script = false;
    for (std::string_view k : kScriptKeys) script = script || key == k;
    if (script) {
      out.warnings.push_back(fmt::format("ignored {} (Novra never runs scripts or changes this computer's routing)", key));
      continue;
    }
    auto unknown = [&] { out.warnings.push_back("ignored unknown setting " + core::quoted_text_literal(key)); };

    if (section == Section::interface) {
      if (key == "privatekey") {
        private_key = TRY(check_wireguard_key(value, "PrivateKey"));
      } else if (key == "address") {
        // List settings add up over repeated lines, whereas a repeated PrivateKey or MTU replaces
        // the earlier value.
        for (auto& p : list_pieces(value)) c.addresses.push_back(std::move(p));
      } else if (key == "dns") {
        for (auto& p : list_pieces(value)) {
          if (ip_literal(p)) c.dns.push_back(std::move(p));
          else out.warnings.push_back("ignored DNS search domain " + core::quoted_text_literal(p));
        }
      } else if (key == "mtu") {
        c.mtu = TRY(parse_conf_u16(value, "MTU"));
      } else {
        unknown();
      }
    } else if (section == Section::peer) {
      if (key == "publickey") {
        public_key = TRY(check_wireguard_key(value, "PublicKey"));
      } else if (key == "presharedkey") {
        c.presharedKey = TRY(check_wireguard_key(value, "PresharedKey"));
      } else if (key == "endpoint") {
        endpoint = std::string(value);
      } else if (key == "allowedips") {
        for (auto& p : list_pieces(value)) c.allowedIPs.push_back(std::move(p));
      } else if (key == "persistentkeepalive") {
        c.keepalive = TRY(parse_conf_u16(value, "PersistentKeepalive"));
      } else {
        unknown();
      }
    } else {
      unknown();
    }
  }

  // No peer fails as well as several. MTU, DNS, PresharedKey and PersistentKeepalive are not
  // tested below: when absent, they keep what TunnelConfig starts with.
  if (peers != 1) return std::unexpected(NetError::conf_invalid(fmt::format("expected exactly one [Peer] section, found {}", peers)));
  if (!private_key) return std::unexpected(NetError::conf_invalid("missing PrivateKey"));
  if (!public_key) return std::unexpected(NetError::conf_invalid("missing peer PublicKey"));
  if (!endpoint) return std::unexpected(NetError::conf_invalid("missing peer Endpoint"));
  if (c.addresses.empty()) return std::unexpected(NetError::conf_invalid("missing Address"));
  if (c.allowedIPs.empty()) return std::unexpected(NetError::conf_invalid("missing AllowedIPs"));
  c.privateKey = std::move(*private_key);
  c.publicKey = std::move(*public_key);
  c.endpoint = std::move(*endpoint);
  return out;
}

}  // namespace novra::net
