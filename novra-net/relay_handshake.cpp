#include "novra-net/relay_handshake.hpp"

#include <fmt/format.h>

#include "novra-core/text.hpp"

namespace novra::net {
namespace {

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kReadStep = 512;
constexpr auto kReadWait = std::chrono::seconds(5);

bool ascii_iequal(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

std::string_view trim_blanks(std::string_view s) { return core::unicode_trim(s); }

}  // namespace

bool token_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<HostPort> parse_connect_target(std::string_view t) {
  std::string_view host, port;
  if (!t.empty() && t.front() == '[') {
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = t.substr(1, close - 1);
    std::string_view rest = t.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    port = rest.substr(1);
  } else {
    std::size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  auto p = parse_port_text(port);
  if (!p) return std::nullopt;
  return HostPort{std::string(host), *p};
}

HandshakeResult relay_handshake(int client, const std::optional<RelaySettings>& relay) {
  std::string buffer;
  while (true) {
    char chunk[kReadStep];
    auto n = read_some(client, chunk, deadline_after(kReadWait));
    if (!n) {
      if (n.error().kind == IoErrorKind::timed_out) return IoError{IoErrorKind::timed_out, "CONNECT head timeout"};
      return n.error();
    }
    if (*n == 0) return IoError{IoErrorKind::eof, "early eof"};
    buffer.append(chunk, *n);
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
    if (buffer.size() > kHeadLimit) return IoError{IoErrorKind::failed, "oversized CONNECT head"};
  }
  std::string text = core::utf8_lossy(buffer);
  std::string_view rest = text;
  auto next_line = [&]() -> std::string_view {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    return line;
  };

  std::string_view request = next_line();
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < request.size();) {
    while (i < request.size() && (request[i] == ' ' || request[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < request.size() && request[i] != ' ' && request[i] != '\t') ++i;
    if (i > start) words.push_back(request.substr(start, i - start));
  }
  if (words.size() < 2 || words[0] != "CONNECT") return IoError{IoErrorKind::failed, "not CONNECT"};

  std::optional<std::string> offered;
  while (true) {
    std::string_view line = next_line();
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!offered && ascii_iequal(trim_blanks(line.substr(0, colon)), "x-novra-relay"))
      offered = std::string(trim_blanks(line.substr(colon + 1)));
  }
  auto target = parse_connect_target(words[1]);
  bool accepted = relay && offered && target && token_equal(*offered, relay->token) &&
                  ascii_iequal(target->host, relay->host) && target->port == relay->port;
  if (accepted) return std::move(*target);
  if (auto w = write_all(client, kRelayRefusal); !w) return w.error();
  return HandshakeRefused{};
}

std::expected<void, IoError> relay_answer_established(int client) { return write_all(client, kRelayEstablished); }

std::expected<void, IoError> relay_answer_bad_gateway(int client, const NetError& error) {
  std::string message = net_error_display(error);
  for (char& c : message)
    if (c == '\r' || c == '\n') c = ' ';
  return write_all(client, fmt::format("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                                       "Connection: close\r\n\r\n{}",
                                       message.size(), message));
}

}  // namespace novra::net
