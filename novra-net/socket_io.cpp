#include "novra-net/socket_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error_text.hpp"
#include "novra-core/try.hpp"

namespace novra::net {
namespace {

IoError system_error(int err) { return IoError{IoErrorKind::failed, platform::os_error_text(err)}; }
IoError timed_out() { return IoError{IoErrorKind::timed_out, "timed out"}; }

// Waits until `fd` is ready for `events` or the deadline passes.
std::expected<void, IoError> wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(timed_out());
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000));
    }
    pollfd p{.fd = fd, .events = events, .revents = 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (n > 0) return {};
  }
}

}  // namespace

Deadline deadline_after(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

std::expected<std::size_t, IoError> read_some(int fd, std::span<char> out, Deadline deadline) {
  while (true) {
    TRY(wait_ready(fd, POLLIN, deadline));
    ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(system_error(errno));
  }
}

std::expected<void, IoError> read_exact(int fd, std::span<char> out, Deadline deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = TRY(read_some(fd, out.subspan(got), deadline));
    if (n == 0) return std::unexpected(IoError{IoErrorKind::eof, "early eof"});
    got += n;
  }
  return {};
}

std::expected<std::optional<unsigned char>, IoError> peek_byte(int fd, Deadline deadline) {
  while (true) {
    TRY(wait_ready(fd, POLLIN, deadline));
    unsigned char b = 0;
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) return std::optional<unsigned char>(b);
    if (n == 0) return std::optional<unsigned char>();
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(system_error(errno));
  }
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        TRY(wait_ready(fd, POLLOUT, {}));
        continue;
      }
      return std::unexpected(system_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<platform::UniqueFd, IoError> connect_tcp(const sockaddr* address, socklen_t length, Deadline deadline) {
  platform::UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(system_error(errno));
  if (::connect(fd.get(), address, length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(system_error(errno));
    TRY(wait_ready(fd.get(), POLLOUT, deadline));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(system_error(err));
  }
  // The rest of the connection's life is blocking reads and writes behind poll.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string socket_address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
  inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  return fmt::format("[{}]:{}", text, ntohs(a->sin6_port));
}

}  // namespace novra::net
