#pragma once
// The server side of SOCKS5 (RFC 1928) as the gateway speaks it: no
// authentication, CONNECT only, IPv4, domain and IPv6 targets. The first byte
// has been peeked by the caller, never taken.
#include <cstdint>
#include <string>
#include <variant>

#include "novra-net/gateway_targets.hpp"
#include "novra-net/socket_io.hpp"

namespace novra::net {

// A reply with an error code has been sent; there is no target.
struct HandshakeRefused {};

using HandshakeResult = std::variant<HostPort, HandshakeRefused, IoError>;

inline constexpr std::uint8_t kSocksSucceeded = 0x00;
inline constexpr std::uint8_t kSocksGeneralFailure = 0x01;
inline constexpr std::uint8_t kSocksNotAllowed = 0x02;
inline constexpr std::uint8_t kSocksHostUnreachable = 0x04;
inline constexpr std::uint8_t kSocksCommandNotSupported = 0x07;
inline constexpr std::uint8_t kSocksAddressNotSupported = 0x08;

HandshakeResult socks_handshake(int client);
// 05 <code> 00 01 and six zero bytes, in one write.
[[nodiscard]] std::expected<void, IoError> socks_reply(int client, std::uint8_t code);
// The reply code after a failed dial.
std::uint8_t socks_code_for(const NetError& error);

}  // namespace novra::net
