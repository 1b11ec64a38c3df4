/*
 * Keeps an accept loop going under pressure by sorting errors into passing and lasting ones,
 * refusing surplus connections, spacing out retries and counting open connections.
 */
#include "platform/accept_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <sys/socket.h>

namespace novra::platform {

bool accept_can_retry(const boost::system::error_code& ec) {
  // The errno numbers below mean this only in the system category.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

void turn_away_busy(int socket_fd) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // A fresh socket's send buffer takes this whole; never wait for the peer.
  (void)!::send(socket_fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket_fd, SHUT_WR);
}

std::chrono::milliseconds AcceptBackoff::failed(bool& first) {
  first = !failing_;
  failing_ = true;
  const auto pause = next_;
  // With the default limits the pauses run 50, 100, 200, 400, 800, then 1000 ms from there on.
  next_ = std::min(next_ * 2, most_);
  return pause;
}

bool AcceptBackoff::succeeded() {
  const bool recovered = failing_;
  failing_ = false;
  next_ = least_;
  return recovered;
}

bool ConnectionCount::take() {
  std::size_t open = open_.load();
  do {
    // A failed exchange reloads `open`, so the cap is checked against the fresh count and two
    // threads cannot both take the last slot.
    if (open >= most_) return false;
  } while (!open_.compare_exchange_weak(open, open + 1));
  return true;
}

}  // namespace novra::platform
