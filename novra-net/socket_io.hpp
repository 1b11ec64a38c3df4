#pragma once
// Blocking socket reads and writes with deadlines (poll before each call),
// the few the gateway, the data channel and the helper probe need.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace novra::net {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class IoErrorKind : std::uint8_t { eof, timed_out, failed };

struct IoError {
  IoErrorKind kind = IoErrorKind::failed;
  std::string text;  // "early eof", "timed out" or the system's text
};

Deadline deadline_after(std::chrono::milliseconds timeout);

// Up to `out.size()` bytes; 0 means the peer closed its side.
[[nodiscard]] std::expected<std::size_t, IoError> read_some(int fd, std::span<char> out, Deadline deadline = {});
// Exactly `out.size()` bytes; the end of the stream first is `eof`.
[[nodiscard]] std::expected<void, IoError> read_exact(int fd, std::span<char> out, Deadline deadline = {});
// The next byte without taking it; nullopt when the peer closed.
[[nodiscard]] std::expected<std::optional<unsigned char>, IoError> peek_byte(int fd, Deadline deadline);
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view bytes);
// A TCP connection to one address.
[[nodiscard]] std::expected<platform::UniqueFd, IoError> connect_tcp(const sockaddr* address, socklen_t length,
                                                                     Deadline deadline);
// "1.2.3.4:80" or "[::1]:80".
std::string socket_address_text(const sockaddr* address);

}  // namespace novra::net
