#pragma once
// The relay path of the gateway: local studio tools send an HTTP CONNECT for
// exactly the team server's host and port, with the relay token in the
// header "x-novra-relay". Every refusal gets the same 403; nothing says which
// check failed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "novra-net/socks_handshake.hpp"

namespace novra::net {

struct RelaySettings {
  std::string token;
  std::string host;  // lower-case
  std::uint16_t port = 0;
};

inline constexpr std::string_view kRelayRefusal = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kRelayEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

HandshakeResult relay_handshake(int client, const std::optional<RelaySettings>& relay);
// "host:port" or "[v6]:port".
std::optional<HostPort> parse_connect_target(std::string_view target);
[[nodiscard]] std::expected<void, IoError> relay_answer_established(int client);
[[nodiscard]] std::expected<void, IoError> relay_answer_bad_gateway(int client, const NetError& error);
// Equal length and bytes, every byte compared whatever the first difference.
bool token_equal(std::string_view a, std::string_view b);

}  // namespace novra::net
