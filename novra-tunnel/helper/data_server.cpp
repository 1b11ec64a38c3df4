#include "novra-tunnel/helper/data_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "novra-tunnel/wire/dial_messages.hpp"
#include "novra-tunnel/wire/line_splitter.hpp"
#include "novra-tunnel/wire/wire_constants.hpp"
#include "platform/os_error_text.hpp"

namespace novra::tunnel::helper {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads the request line within the deadline; the bytes behind it stay in `splitter`.
std::optional<std::string> read_request_line(int fd, wire::LineSplitter& splitter, SteadyClock::time_point deadline) {
  char buf[4096];
  while (true) {
    if (auto line = splitter.next()) return line;
    if (splitter.overflowed()) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    splitter.push(std::string_view(buf, std::size_t(n)));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool reply(int fd, bool ok, std::string_view code, std::string_view message) {
  std::string line =
      wire::encode_dial_reply({.ok = ok, .code = std::string(code), .message = std::string(message)}) + "\n";
  return write_all(fd, line);
}

// Copies both ways. Each direction that reaches its end passes the end on
// (a half-close) and the other direction goes on; a failure either way ends
// both. The connection is done when both directions are.
void relay(int fd, TrackedConn& conn, std::string_view early) {
  std::atomic<bool> failed{false};
  auto fail = [&] {
    failed = true;
    ::shutdown(fd, SHUT_RDWR);
    conn.close();
  };
  std::jthread to_tunnel([&] {
    if (!early.empty() && !conn.write({reinterpret_cast<const std::uint8_t*>(early.data()), early.size()})) {
      fail();
      return;
    }
    std::vector<std::uint8_t> buf(64 * 1024);
    while (true) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        conn.shutdown_write();
        return;
      }
      if (n < 0 || failed) {
        fail();
        return;
      }
      if (!conn.write(std::span(buf.data(), std::size_t(n)))) {
        fail();
        return;
      }
    }
  });
  std::vector<std::uint8_t> buf(64 * 1024);
  while (true) {
    auto n = conn.read(buf);
    if (!n) {
      fail();
      break;
    }
    if (*n == 0) {
      ::shutdown(fd, SHUT_WR);
      break;
    }
    if (!write_all(fd, std::string_view(reinterpret_cast<const char*>(buf.data()), *n))) {
      fail();
      break;
    }
  }
  to_tunnel.join();
  conn.close();
}

}  // namespace

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

DataServer::DataServer(platform::UniqueFd listener, std::uint16_t port, std::string token, PeerCheck peer_ok)
    : listener_(std::move(listener)), port_(port), token_(std::move(token)), peer_ok_(std::move(peer_ok)) {
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

std::expected<std::unique_ptr<DataServer>, TunnelError> DataServer::create(std::string token, PeerCheck peer_ok) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto failure = [&](std::string_view what) {
    return std::unexpected(tunnel_error(fmt::format("listen tcp 127.0.0.1:0: {}: {}", what, platform::os_error_text(errno))));
  };
  if (fd.get() < 0) return failure("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return failure("bind");
  if (::listen(fd.get(), 512) != 0) return failure("listen");
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return std::unique_ptr<DataServer>(new DataServer(std::move(fd), ntohs(a.sin_port), std::move(token), std::move(peer_ok)));
}

DataServer::~DataServer() { close(); }

void DataServer::serve() {
  accept_thread_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

void DataServer::set_tunnel(std::shared_ptr<Tunnel> tunnel) {
  std::lock_guard lock(mu_);
  tun_ = std::move(tunnel);
}

std::shared_ptr<Tunnel> DataServer::current() {
  std::lock_guard lock(mu_);
  return tun_;
}

std::int64_t DataServer::rejected() const {
  std::lock_guard lock(mu_);
  return rejected_;
}

void DataServer::reject(int fd) {
  {
    std::lock_guard lock(mu_);
    ++rejected_;
  }
  ::shutdown(fd, SHUT_RDWR);
}

void DataServer::reap_finished() {
  std::list<std::unique_ptr<Served>> finished;
  {
    std::lock_guard lock(served_mu_);
    for (auto it = served_.begin(); it != served_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = served_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroying them joins threads that have already returned.
}

void DataServer::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLIN)) return;
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    reap_finished();
    std::lock_guard lock(served_mu_);
    if (closing_) {
      ::close(fd);
      return;
    }
    auto served = std::make_unique<Served>();
    served->fd.reset(fd);
    Served* raw = served.get();
    served_.push_back(std::move(served));
    raw->thread = std::jthread([this, raw] {
      handle(raw->fd.get());
      raw->done = true;
    });
  }
}

void DataServer::handle(int fd) {
  if (!peer_ok_(fd)) return reject(fd);
  auto deadline = SteadyClock::now() + kRequestLineTime;
  wire::LineSplitter splitter(wire::kDialLineLimit, wire::LineEnding::LineFeed);
  auto line = read_request_line(fd, splitter, deadline);
  if (!line) return reject(fd);
  auto request = wire::decode_dial_request(*line);
  if (!request || !tokens_equal(request->token, token_)) return reject(fd);

  auto finish = [&](std::string_view code, std::string_view message) {
    reply(fd, false, code, message);
    ::shutdown(fd, SHUT_RDWR);
  };
  if (request->host.empty() || request->port < 1 || request->port > 65535)
    return finish(wire::kDialBadRequest, wire::kHostAndPortRequired);
  std::shared_ptr<Tunnel> tunnel = current();
  if (!tunnel) return finish(wire::kDialTunnelDown, wire::kTunnelNotUp);
  auto conn = tunnel->dial(request->host, request->port, SteadyClock::now() + kDialTime);
  if (!conn) {
    const TunnelError& e = conn.error();
    if (e.kind == ErrorKind::OutsideAllowedIPs) return finish(wire::kDialNotAllowed, e.text);
    if (e.kind == ErrorKind::DeadlineExceeded) return finish(wire::kDialFailed, wire::kNoAnswerThroughTunnel);
    return finish(wire::kDialFailed, e.text);
  }
  if (!reply(fd, true, "", "")) {
    (*conn)->close();
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  relay(fd, **conn, splitter.rest());
  ::shutdown(fd, SHUT_RDWR);
}

void DataServer::close() {
  {
    std::lock_guard lock(served_mu_);
    if (closing_) return;
    closing_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.reset();
  std::list<std::unique_ptr<Served>> served;
  {
    std::lock_guard lock(served_mu_);
    served.swap(served_);
  }
  // Connections still being served end now: their client sockets close
  // under them, and the tunnel side went with the tunnel.
  for (auto& s : served) ::shutdown(s->fd.get(), SHUT_RDWR);
  served.clear();
}

}  // namespace novra::tunnel::helper
