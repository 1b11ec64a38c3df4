/*
 * Accepts loopback connections on one acceptor thread and gives each its own thread, which learns
 * the destination from a SOCKS5 or relay handshake, dials it through the tunnel or directly, and
 * then copies bytes in both directions. Targets and relay settings are read under short shared
 * locks, released before a dial or handshake starts. Stopping shuts the sockets down, which wakes
 * threads blocked on them, and joins the threads afterwards. Where both locks are needed, the
 * gateway's mutex_ is taken before a connection's own mutex.
 */
#include "novra-net/gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "novra-core/text.hpp"
#include "novra-net/peer_check.hpp"
#include "novra-net/relay_handshake.hpp"
#include "novra-net/socks_handshake.hpp"
#include "platform/os_error_text.hpp"
#include "novra-core/try.hpp"

namespace novra::net {
namespace {

constexpr auto kFirstByteWait = std::chrono::seconds(5);
constexpr auto kProbeReadWait = std::chrono::seconds(5);
// Checked before each read of up to 1024 bytes, so a probe's head can reach 16383 + 1024 = 17407
// bytes.
constexpr std::size_t kProbeHeadLimit = 16383;
constexpr std::size_t kCopyBuffer = 8192;

enum class Protocol : std::uint8_t { socks, relay };

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return core::ascii_lower(a) == core::ascii_lower(b);
}

}  // namespace

// One accepted connection: its thread, and the descriptors a stop or a
// change of the gateway shuts down.
struct Gateway::Connection {
  std::mutex mutex;  // guards client_fd, outbound_fd, copying, changed, tunnelled
  int client_fd = -1;
  // Stays -1 until the dial has succeeded and been recorded, and returns to -1 before the
  // descriptor is closed.
  int outbound_fd = -1;
  bool tunnelled = false;
  bool copying = false;
  // Set once and never cleared: it covers a change that arrives between the subscription and the
  // start of copying.
  bool changed = false;
  // Atomic because the acceptor reads it under the gateway's mutex_, not under this connection's
  // mutex.
  std::atomic<bool> finished{false};
  std::thread thread;

  // The caller holds `mutex`. This shuts down but does not close: the connection's thread still
  // owns both descriptors, and its blocked reads and writes return.
  void shut_down() {
    if (client_fd >= 0) ::shutdown(client_fd, SHUT_RDWR);
    if (outbound_fd >= 0) ::shutdown(outbound_fd, SHUT_RDWR);
  }
  // A change of the gateway ends a tunnelled connection that is copying; one
  // still dialling sees `changed` and answers a failure.
  void on_change() {
    std::lock_guard lock(mutex);
    changed = true;
    if (copying && tunnelled) shut_down();
  }
};

namespace {

// Copies until the end of `from`, then half-closes `to`.
void copy_one_way(int from, int to) {
  char buffer[kCopyBuffer];
  while (true) {
    auto n = read_some(from, buffer);
    if (!n || *n == 0) break;
    if (!write_all(to, std::string_view(buffer, *n))) break;
  }
  ::shutdown(to, SHUT_WR);
}

// Answers the probe without resolving or dialling anything. The SOCKS success comes first because
// the client sends its HTTP request only after it. A head that outgrows the limit without a blank
// line still gets the answer; a read error or an early end gets none.
void answer_probe(int client) {
  if (!socks_reply(client, kSocksSucceeded)) return;
  std::string head;
  while (head.size() <= kProbeHeadLimit) {
    char buf[1024];
    auto n = read_some(client, buf, deadline_after(kProbeReadWait));
    if (!n || *n == 0) return;
    head.append(buf, *n);
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
  }
  (void)write_all(client, kGatewayProbeAnswer);
}

// Names that resolve into the studio network still go through the tunnel.
std::expected<platform::UniqueFd, NetError> dial_by_name(GatewayState& state, const HostPort& target, bool& tunnelled) {
  auto addresses = resolve_host(target.host, target.port);
  if (!addresses) return std::unexpected(NetError::dial_failed(target.host + ": " + addresses.error().detail));
  std::optional<std::string> inside;
  {
    // Held for the scan alone; the chosen address is copied out as text so that the dial runs
    // without the lock.
    std::shared_lock lock(state.targets_mutex);
    for (const auto& a : *addresses) {
      if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        if (classify_target_ipv4(state.targets, ntohl(v4.sin_addr.s_addr)) == TargetClass::Inside) {
          char text[INET_ADDRSTRLEN];
          inside = inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
          break;
        }
      } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        if (classify_target_ipv6(state.targets, v6.sin6_addr) == TargetClass::Inside) {
          char text[INET6_ADDRSTRLEN];
          inside = inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
          break;
        }
      }
    }
  }
  if (inside) {
    tunnelled = true;
    // Passes the address just classified, not the name, so the dial goes to the address that
    // matched.
    return gateway_connect_target(state, *inside, target.port);
  }
  tunnelled = false;
  return gateway_connect_direct(*addresses);
}

// Runs one connection from first byte to last on its own thread. `client` stays owned by the
// caller; the outbound descriptor is owned here and only lent to `conn` for shutting down.
void handle_connection(GatewayState& state, Gateway::Connection& conn, int client, const sockaddr_storage& peer) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;

  // Both handshakes later read from the same descriptor without being given this byte, so it has
  // to stay in the socket. A failed wait ends the connection uncounted; an end of stream or
  // another first byte counts as rejected.
  auto first = peek_byte(client, deadline_after(kFirstByteWait));
  if (!first) return;
  if (!*first || (**first != 0x05 && **first != 'C')) {
    state.rejected_count.fetch_add(1);
    return;
  }
  Protocol protocol = **first == 0x05 ? Protocol::socks : Protocol::relay;

  HandshakeResult handshake;
  if (protocol == Protocol::socks) {
    // Decided before any SOCKS byte is answered, so a refused process sees only a closed
    // connection. The relay path skips this check.
    if (!state.peer_check->allow_peer(peer, local)) {
      state.last_rejected_pid.store(state.peer_check->owner_pid(peer, local));
      state.rejected_count.fetch_add(1);
      return;
    }
    handshake = socks_handshake(client);
  } else {
    std::optional<RelaySettings> relay;
    {
      // Copied so that a slow handshake does not hold up gateway_set_relay.
      std::shared_lock lock(state.relay_mutex);
      relay = state.relay;
    }
    handshake = relay_handshake(client, relay);
  }
  if (!std::holds_alternative<HostPort>(handshake)) {
    state.rejected_count.fetch_add(1);
    return;
  }
  HostPort target = std::get<HostPort>(std::move(handshake));

  // Subscribed before the targets are read. A change after that point sets `changed`, so a dial
  // based on the old targets cannot go unnoticed.
  auto subscription = state.changes.subscribe([&conn] { conn.on_change(); });

  if (protocol == Protocol::socks && same_ascii_case_insensitive(target.host, kGatewayProbeHost)) {
    answer_probe(client);
    return;
  }

  TargetClass cls;
  {
    std::shared_lock lock(state.targets_mutex);
    cls = classify_target(state.targets, target.host);
  }
  bool tunnelled = false;
  std::expected<platform::UniqueFd, NetError> outbound;
  if (cls == TargetClass::Inside) {
    // Set by destination, not by route: with tunnel_required off the dial is direct, yet a later
    // change still ends the connection.
    tunnelled = true;
    outbound = gateway_connect_target(state, target.host, target.port);
  } else {
    outbound = dial_by_name(state, target, tunnelled);
  }
  if (outbound) {
    // Testing `changed` and setting `copying` under one lock leaves no gap: a change that came
    // earlier is seen here, and a later one finds `copying` set and shuts both sockets down.
    // Direct connections ignore changes.
    std::lock_guard lock(conn.mutex);
    conn.tunnelled = tunnelled;
    if (tunnelled && conn.changed) {
      outbound = std::unexpected(NetError::tunnel_unavailable("VPN state changed"));
    } else {
      conn.outbound_fd = outbound->get();
      conn.copying = true;
    }
  }
  if (!outbound) {
    if (protocol == Protocol::socks) (void)socks_reply(client, socks_code_for(outbound.error()));
    else (void)relay_answer_bad_gateway(client, outbound.error());
    return;
  }
  auto answered = protocol == Protocol::socks ? socks_reply(client, kSocksSucceeded) : relay_answer_established(client);
  if (!answered) {
    std::lock_guard lock(conn.mutex);
    // Cleared before `outbound` closes the descriptor; otherwise a late change or stop could shut
    // down an unrelated socket that was given the same number.
    conn.outbound_fd = -1;
    return;
  }
  int out = outbound->get();
  // The thread borrows `out` and `client` by reference, so it is joined before either can be
  // closed.
  std::thread back([&] { copy_one_way(out, client); });
  copy_one_way(client, out);
  back.join();
  std::lock_guard lock(conn.mutex);
  conn.outbound_fd = -1;
}

}  // namespace

// Returns the socket already listening instead of a port number, so no other process can take the
// port in between. The zeroed sin_port is what asks the system to choose.
std::expected<platform::UniqueFd, NetError> pick_free_loopback_port() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(NetError::tunnel_unavailable(platform::os_error_text(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 128) != 0)
    return std::unexpected(NetError::tunnel_unavailable(platform::os_error_text(errno)));
  return fd;
}

Gateway::Gateway(platform::UniqueFd listener, std::shared_ptr<GatewayState> state)
    : listener_(std::move(listener)), state_(std::move(state)) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // The port was chosen at bind time, so it is read back here; port_ stays 0 if that fails.
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &length) == 0) port_ = ntohs(a.sin_port);
  // Started last, since accept_loop uses the other members at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: stopping_ is set while mutex_ is held, so the acceptor either has already
// listed a new connection, which is shut down here, or sees the flag and drops it.
Gateway::~Gateway() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& c : connections_) {
      std::lock_guard conn_lock(c->mutex);
      c->shut_down();
    }
  }
  ::shutdown(listener_.get(), SHUT_RDWR);
  // With the acceptor gone nothing can be added to connections_, so the swap below takes them all.
  acceptor_.join();
  std::list<std::shared_ptr<Connection>> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(connections_);
  }
  for (auto& c : rest) c->thread.join();
}

void Gateway::reap_finished() {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // The iterator moves on before splice takes its node away. Joining waits until the lock is
      // released.
      if ((*it)->finished) done.splice(done.end(), connections_, it++);
      else ++it;
    }
  }
  for (auto& c : done) c->thread.join();
}

void Gateway::accept_loop() {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return;  // the listener was shut down, or accepting fails for good
    }
    // Finished threads are collected only when another connection arrives, or at destruction.
    reap_finished();
    platform::UniqueFd client(fd);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    auto conn = std::make_shared<Connection>();
    conn->client_fd = fd;
    // The thread may run before it is listed, but mutex_ is held until push_back, so the
    // destructor cannot miss it.
    conn->thread = std::thread([state = state_, conn, client = std::make_shared<platform::UniqueFd>(std::move(client)), peer] {
      handle_connection(*state, *conn, client->get(), peer);
      {
        std::lock_guard lock(conn->mutex);
        // Cleared before the close below, so a stop never acts on a reused descriptor number.
        conn->client_fd = -1;
      }
      client->reset();
      // Set last: whoever sees it can join with almost no wait.
      conn->finished = true;
    });
    connections_.push_back(std::move(conn));
  }
}

std::expected<std::unique_ptr<Gateway>, NetError> gateway_start(GatewayTargets targets,
                                                                std::shared_ptr<PeerCheck> check) {
  auto listener = TRY(pick_free_loopback_port());
  if (!check) check = std::make_shared<WebViewPeerCheck>();
  // The new state has no relay settings, no dialer and tunnel_required off, so inside destinations
  // are dialled directly until that is changed.
  auto state = std::make_shared<GatewayState>(std::move(check), std::move(targets));
  return std::make_unique<Gateway>(std::move(listener), std::move(state));
}

// With socks5h the client sends the name itself, which lets the gateway match it against its host
// names; with socks5 it resolves first and sends an address.
std::string gateway_proxy_url(std::uint16_t port, bool remote_dns) {
  return std::string(remote_dns ? "socks5h" : "socks5") + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace novra::net
