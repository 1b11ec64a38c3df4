#include "novra-tunnel/wg/device.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

#include "novra-core/hex.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-tunnel/noise/messages.hpp"
#include "novra-tunnel/wg/endpoint_text.hpp"
#include "novra-tunnel/wg/timer_constants.hpp"
#include "novra-tunnel/wg/udp_batch.hpp"
#include "platform/os_error_text.hpp"

namespace novra::tunnel::wg {

namespace {

using noise::MessageType;
using TimePoint = platform::Clock::time_point;

// Datagrams read from the socket in one call, and calls per wake before the
// timers get their turn again.
constexpr std::size_t kReceiveBatch = 32;
constexpr int kReceiveCallsPerWake = 8;

std::optional<noise::Key32> parse_hex_key(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  noise::Key32 key;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v, 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
    key[i] = std::uint8_t(v);
  }
  return key;
}

// The source and destination of an IP packet, and its length without the
// sender's padding; none when it is no IP packet.
struct PacketAddresses {
  IpAddress source, destination;
  std::size_t length = 0;
};

std::optional<PacketAddresses> packet_addresses(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  PacketAddresses out;
  if ((p[0] >> 4) == 4) {
    if (p.size() < 20) return std::nullopt;
    out.length = std::size_t(p[2]) << 8 | p[3];
    std::copy_n(p.begin() + 12, 4, out.source.bytes.begin());
    std::copy_n(p.begin() + 16, 4, out.destination.bytes.begin());
  } else if ((p[0] >> 4) == 6) {
    if (p.size() < 40) return std::nullopt;
    out.length = 40 + (std::size_t(p[4]) << 8 | p[5]);
    out.source.v6 = out.destination.v6 = true;
    std::copy_n(p.begin() + 8, 16, out.source.bytes.begin());
    std::copy_n(p.begin() + 24, 16, out.destination.bytes.begin());
  } else {
    return std::nullopt;
  }
  if (out.length > p.size() || out.length == 0) return std::nullopt;
  return out;
}

bool allowed(const std::vector<IpPrefix>& prefixes, const IpAddress& a) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const IpPrefix& p) { return p.contains(a); });
}

std::span<const std::uint8_t> address_bytes(const sockaddr_in6& a) {
  // The address and port identify the sender for its cookie.
  return {reinterpret_cast<const std::uint8_t*>(&a.sin6_port), sizeof a.sin6_port + sizeof a.sin6_addr + 4};
}

}  // namespace

Device::Device(platform::Clock& clock, LogFn log_error, PacketSink deliver, int mtu)
    : clock_(clock), log_error_(std::move(log_error)), deliver_(std::move(deliver)), mtu_(mtu) {
  wake_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  clock_subscription_ = clock_.subscribe([this] { wake(); });
}

Device::~Device() {
  close();
  clock_.unsubscribe(clock_subscription_);
}

void Device::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

std::uint32_t Device::new_index() { return noise::random_u32(); }

void Device::rebuild_handshake() {
  if (!identity_ || !peer_) return;
  peer_->handshake = std::make_unique<noise::Handshake>(*identity_, peer_->public_key, peer_->preshared);
  peer_->cookies = std::make_unique<noise::CookieGenerator>(peer_->public_key);
}

std::expected<void, TunnelError> Device::set_line(std::string_view key, std::string_view value, bool& in_peer) {
  auto bad = [&] { return std::unexpected(tunnel_error(fmt::format("invalid UAPI value for {}: {}", key, quoted(value)))); };
  if (!in_peer) {
    if (key == "private_key") {
      auto k = parse_hex_key(value);
      if (!k) return bad();
      identity_ = noise::KeyPair{*k, noise::public_key_of(*k)};
      checker_ = std::make_unique<noise::CookieChecker>(identity_->pub);
      rebuild_handshake();
      return {};
    }
    if (key == "listen_port") {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return bad();
      listen_port_ = std::uint16_t(port);
      return {};
    }
    if (key == "fwmark" || key == "replace_peers") return {};
  }
  if (key == "public_key") {
    auto k = parse_hex_key(value);
    if (!k) return bad();
    in_peer = true;
    pending_update_only_ = false;
    if (peer_ && peer_->public_key == *k) return {};
    if (peer_) return std::unexpected(tunnel_error("this device holds one peer only"));
    peer_.emplace();
    peer_->public_key = *k;
    rebuild_handshake();
    return {};
  }
  if (!in_peer || !peer_) return std::unexpected(tunnel_error(fmt::format("invalid UAPI key {}", quoted(key))));
  Peer& p = *peer_;
  if (key == "update_only") {
    pending_update_only_ = value == "true";
    return {};
  }
  if (key == "preshared_key") {
    auto k = parse_hex_key(value);
    if (!k) return bad();
    p.preshared = *k;
    rebuild_handshake();
    return {};
  }
  if (key == "endpoint") {
    auto e = parse_endpoint_literal(value);
    if (!e) return bad();
    p.endpoint = *e;
    return {};
  }
  if (key == "persistent_keepalive_interval") {
    unsigned s = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
    if (ec != std::errc() || end != value.data() + value.size() || s > 65535) return bad();
    p.keepalive_seconds = int(s);
    return {};
  }
  if (key == "replace_allowed_ips") {
    if (value == "true") p.allowed.clear();
    return {};
  }
  if (key == "allowed_ip") {
    auto prefix = parse_ip_prefix(value);
    if (!prefix) return bad();
    p.allowed.push_back(*prefix);
    return {};
  }
  if (key == "protocol_version") {
    if (value != "1") return bad();
    return {};
  }
  return std::unexpected(tunnel_error(fmt::format("invalid UAPI key {}", quoted(key))));
}

std::expected<void, TunnelError> Device::ipc_set(std::string_view text) {
  {
    std::lock_guard lock(mu_);
    bool in_peer = false;
    while (!text.empty()) {
      auto lf = text.find('\n');
      std::string_view line = text.substr(0, lf);
      text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
      if (line.empty()) continue;
      auto eq = line.find('=');
      if (eq == std::string_view::npos)
        return std::unexpected(tunnel_error(fmt::format("invalid UAPI line {}", quoted(line))));
      TRY(set_line(line.substr(0, eq), line.substr(eq + 1), in_peer));
    }
  }
  wake();
  return {};
}

std::expected<std::string, TunnelError> Device::ipc_get() {
  std::lock_guard lock(mu_);
  std::string out;
  if (identity_) out += fmt::format("private_key={}\n", core::hex_lower(std::span<const std::uint8_t>(identity_->priv)));
  out += fmt::format("listen_port={}\n", socket_ ? socket_->port : listen_port_);
  if (peer_) {
    const Peer& p = *peer_;
    out += fmt::format("public_key={}\n", core::hex_lower(std::span<const std::uint8_t>(p.public_key)));
    out += fmt::format("preshared_key={}\n", core::hex_lower(std::span<const std::uint8_t>(p.preshared)));
    out += "protocol_version=1\n";
    if (p.endpoint) out += fmt::format("endpoint={}\n", endpoint_text(*p.endpoint));
    std::int64_t sec = 0, nsec = 0;
    if (p.last_handshake) {
      auto since = p.last_handshake->time_since_epoch();
      sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
    }
    out += fmt::format("last_handshake_time_sec={}\nlast_handshake_time_nsec={}\n", sec, nsec);
    out += fmt::format("tx_bytes={}\nrx_bytes={}\n", p.tx_bytes, p.rx_bytes);
    out += fmt::format("persistent_keepalive_interval={}\n", p.keepalive_seconds);
    for (const IpPrefix& a : p.allowed) out += fmt::format("allowed_ip={}\n", a.text());
  }
  return out;
}

std::expected<std::shared_ptr<Device::Socket>, TunnelError> Device::open_socket(std::uint16_t port) {
  auto s = std::make_shared<Socket>();
  s->fd.reset(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s->fd.get() >= 0) {
    int off = 0;
    ::setsockopt(s->fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (::bind(s->fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return std::unexpected(tunnel_error(fmt::format("listen udp :{}: {}", port, platform::os_error_text(errno))));
  } else {
    s->v6 = false;
    s->fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s->fd.get() < 0) return std::unexpected(tunnel_error(fmt::format("udp socket: {}", platform::os_error_text(errno))));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(s->fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return std::unexpected(tunnel_error(fmt::format("listen udp :{}: {}", port, platform::os_error_text(errno))));
  }
  // The stack's receive window lets a whole burst of datagrams arrive at
  // once; the system's default buffer holds fewer than a hundred of them. A
  // privileged helper may go past the system's limit; otherwise the limit
  // holds. The send buffer keeps its default, which paces our own bursts.
  constexpr int buffer = 7 << 20;
  if (::setsockopt(s->fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
    ::setsockopt(s->fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(s->fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  s->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return s;
}

std::expected<void, TunnelError> Device::up() {
  if (!noise::crypto_ready()) return std::unexpected(tunnel_error("libsodium could not start"));
  std::uint16_t port;
  {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return {};
    port = listen_port_;
  }
  auto s = TRY(open_socket(port));
  {
    std::lock_guard lock(mu_);
    socket_ = s;
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  return {};
}

std::expected<void, TunnelError> Device::bind_update() {
  std::uint16_t port;
  {
    std::lock_guard lock(mu_);
    if (!socket_) return std::unexpected(tunnel_error("device is not up"));
    port = socket_->port;
    socket_.reset();  // frees the port for the new socket
  }
  auto s = open_socket(port);
  if (!s) s = open_socket(0);
  if (!s) return novra::fail(s.error());
  {
    std::lock_guard lock(mu_);
    socket_ = *s;
  }
  wake();
  return {};
}

void Device::close() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake();
    thread_.join();
  }
  std::lock_guard lock(mu_);
  socket_.reset();
}

bool Device::usable(const Keypair* kp, TimePoint now) const {
  return kp && now - kp->created < kRejectAfterTime && kp->send_counter.load() < noise::kRejectAfterMessages;
}

Device::Outgoing Device::seal(Peer& p, Keypair& kp, std::span<const std::uint8_t> payload, TimePoint now) {
  Outgoing o = number(p, kp, payload, now);
  encrypt(o, kp);
  return o;
}

void Device::encrypt(Outgoing& o, const Keypair& kp) {
  // Sealed in place: the padded plain text sits where its cipher text goes.
  std::uint8_t* body = o.bytes.data() + noise::kTransportHeader;
  std::uint64_t counter = noise::load_le64(o.bytes.data() + noise::kTransportCounter);
  std::size_t padded = o.bytes.size() - noise::kTransportHeader - noise::kAeadTag;
  noise::aead_seal(kp.keys.send, counter, std::span<const std::uint8_t>(body, padded), {}, body);
}

Device::Outgoing Device::number(Peer& p, Keypair& kp, std::span<const std::uint8_t> payload, TimePoint now) {
  std::size_t padded = (payload.size() + 15) & ~std::size_t(15);
  if (padded > std::size_t(mtu_) && payload.size() <= std::size_t(mtu_)) padded = std::size_t(mtu_);
  if (padded < payload.size()) padded = payload.size();
  std::uint64_t counter = kp.send_counter.fetch_add(1);
  Outgoing o{socket_, *p.endpoint, std::vector<std::uint8_t>(noise::kTransportHeader + padded + noise::kAeadTag, 0)};
  o.bytes[0] = std::uint8_t(MessageType::Transport);
  noise::store_le32(o.bytes.data() + noise::kTransportReceiver, kp.keys.remote_index);
  noise::store_le64(o.bytes.data() + noise::kTransportCounter, counter);
  std::copy(payload.begin(), payload.end(), o.bytes.data() + noise::kTransportHeader);
  p.last_sent = now;
  p.keepalive_due.reset();
  if (!payload.empty() && !p.awaiting_reply_since) p.awaiting_reply_since = now;
  // Rekey when our keys are old or much used; only the initiator rekeys on age.
  if ((kp.keys.initiator && now - kp.created >= kRekeyAfterTime) || counter >= kRekeyAfterMessages)
    p.handshake_wanted = true;
  return o;
}

void Device::send_packets(Packets packets, BatchOrder* order) {
  std::vector<Outgoing> out;
  out.reserve(packets.size());
  // The keys the messages were numbered for; they stay whole after a handshake replaced them.
  std::shared_ptr<Keypair> keys;
  {
    if (order) order->numbering_turn();
    std::lock_guard lock(mu_);
    struct Numbered {
      BatchOrder* order;
      ~Numbered() {
        if (order) order->numbered();
      }
    } numbered{order};
    if (!peer_ || !socket_ || !identity_) return;
    Peer& p = *peer_;
    if (!p.endpoint) return;
    TimePoint now = clock_.now();
    bool wanted_before = p.handshake_wanted;
    bool staged = false;
    for (std::span<const std::uint8_t> packet : packets) {
      auto addresses = packet_addresses(packet);
      if (!addresses || !allowed(p.allowed, addresses->destination)) continue;
      if (!usable(p.current.get(), now)) {
        if (p.staged.size() >= kMaxStagedPackets) p.staged.pop_front();
        p.staged.emplace_back(packet.begin(), packet.end());
        p.handshake_wanted = true;
        staged = true;
        continue;
      }
      keys = p.current;
      Outgoing o = number(p, *keys, packet, now);
      p.tx_bytes += o.bytes.size();
      out.push_back(std::move(o));
    }
    if (staged || (p.handshake_wanted && !wanted_before)) wake();
  }
  // Sealed outside the lock, beside other threads' batches.
  for (Outgoing& o : out) encrypt(o, *keys);
  if (order) order->sending_turn();
  transmit(out);
}

void Device::transmit(std::vector<Outgoing>& out) {
  // One call per run of datagrams for the same socket (a re-bind between
  // two of them changes it); each keeps its own destination.
  std::vector<Datagram> run;
  run.reserve(out.size());
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i;
    run.clear();
    for (; j < out.size() && out[j].socket == out[i].socket; ++j) run.push_back({out[j].bytes, out[j].to});
    if (const auto& socket = out[i].socket) send_datagrams(socket->fd.get(), socket->v6, socket->segments, run);
    i = j;
  }
  out.clear();
}

void Device::initiate(TimePoint now, std::vector<Outgoing>& out) {
  Peer& p = *peer_;
  if (!p.handshake || !p.endpoint || !socket_) return;
  auto msg = p.handshake->create_initiation(new_index(), noise::tai64n_now());
  p.cookies->add_macs(msg, now);
  p.initiation_sent = now;
  p.jitter = std::chrono::milliseconds(noise::random_u32() % (kRekeyJitterMax.count() + 1));
  p.tx_bytes += msg.size();
  p.last_sent = now;
  out.push_back({socket_, *p.endpoint, std::vector<std::uint8_t>(msg.begin(), msg.end())});
}

void Device::make_current(Peer& p, std::shared_ptr<Keypair> kp, TimePoint now) {
  p.previous = p.current;
  p.current = std::move(kp);
  p.next.reset();
  p.last_keys = now;
  p.last_handshake = std::chrono::system_clock::now();
  p.handshake_wanted = false;
  p.attempt_started.reset();
  p.initiation_sent.reset();
}

void Device::flush_staged(Peer& p, TimePoint now, std::vector<Outgoing>& out) {
  while (!p.staged.empty() && usable(p.current.get(), now)) {
    Outgoing o = seal(p, *p.current, p.staged.front(), now);
    p.tx_bytes += o.bytes.size();
    out.push_back(std::move(o));
    p.staged.pop_front();
  }
}

void Device::due_work(TimePoint now, std::vector<Outgoing>& out) {
  if (!peer_ || !identity_ || !socket_) return;
  Peer& p = *peer_;
  if (!p.endpoint) return;
  // Sent data and heard nothing back for a while: the peer may have lost
  // our session (restarted, or roamed), so start a new handshake.
  if (p.awaiting_reply_since && now - *p.awaiting_reply_since >= kKeepaliveTimeout + kRekeyTimeout) {
    p.awaiting_reply_since.reset();
    p.handshake_wanted = true;
  }
  if (p.handshake_wanted) {
    if (!p.attempt_started) p.attempt_started = now;
    if (now - *p.attempt_started >= kRekeyAttemptTime) {
      // Give up until something new is sent.
      p.handshake_wanted = false;
      p.attempt_started.reset();
      p.initiation_sent.reset();
      p.staged.clear();
    } else if (!p.initiation_sent || now - *p.initiation_sent >= kRekeyTimeout + p.jitter) {
      initiate(now, out);
    }
  }
  if (p.keepalive_due && now >= *p.keepalive_due) {
    p.keepalive_due.reset();
    if (usable(p.current.get(), now)) {
      Outgoing o = seal(p, *p.current, {}, now);
      p.tx_bytes += o.bytes.size();
      out.push_back(std::move(o));
    }
  }
  if (p.keepalive_seconds > 0 && now - p.last_sent >= std::chrono::seconds(p.keepalive_seconds)) {
    if (usable(p.current.get(), now)) {
      Outgoing o = seal(p, *p.current, {}, now);
      p.tx_bytes += o.bytes.size();
      out.push_back(std::move(o));
    } else {
      p.handshake_wanted = true;
      p.last_sent = now;
    }
  }
  // Keys older than three reject times are of no use to anyone: forget them.
  if (p.current && now - p.last_keys >= 3 * kRejectAfterTime) {
    p.current.reset();
    p.previous.reset();
    p.next.reset();
  }
}

TimePoint Device::next_due(TimePoint now) const {
  TimePoint due = now + std::chrono::seconds(1);
  if (!peer_) return due;
  const Peer& p = *peer_;
  auto earlier = [&](TimePoint t) { due = std::min(due, std::max(t, now)); };
  if (p.handshake_wanted) earlier(p.initiation_sent ? *p.initiation_sent + kRekeyTimeout + p.jitter : now);
  if (p.keepalive_due) earlier(*p.keepalive_due);
  if (p.awaiting_reply_since) earlier(*p.awaiting_reply_since + kKeepaliveTimeout + kRekeyTimeout);
  if (p.keepalive_seconds > 0) earlier(p.last_sent + std::chrono::seconds(p.keepalive_seconds));
  return due;
}

void Device::receive(std::span<std::uint8_t> msg, const sockaddr_in6& from, std::vector<Outgoing>& out,
                     std::vector<std::span<const std::uint8_t>>& inbound) {
  auto type = noise::message_type(msg);
  if (!type) return;
  {
    std::lock_guard lock(mu_);
    if (!peer_ || !identity_ || !peer_->handshake) return;
    Peer& p = *peer_;
    TimePoint now = clock_.now();
    switch (*type) {
      case MessageType::Initiation:
      case MessageType::Response: {
        if (!checker_->mac1_valid(msg)) return;
        while (!recent_handshakes_.empty() && now - recent_handshakes_.front() > std::chrono::seconds(1))
          recent_handshakes_.pop_front();
        recent_handshakes_.push_back(now);
        if (recent_handshakes_.size() > std::size_t(kHandshakesPerSecondUnderLoad) &&
            !checker_->mac2_valid(msg, address_bytes(from), now)) {
          std::uint32_t sender = noise::load_le32(msg.data() + 4);
          out.push_back({socket_, from, checker_->make_reply(msg, sender, address_bytes(from), now)});
          break;
        }
        if (*type == MessageType::Initiation) {
          if (!p.handshake->consume_initiation(msg)) return;
          auto [response, keys] = p.handshake->create_response(new_index());
          p.cookies->add_macs(response, now);
          auto kp = std::make_shared<Keypair>();
          kp->keys = keys;
          kp->created = now;
          p.next = kp;
          p.endpoint = from;
          p.rx_bytes += msg.size();
          p.tx_bytes += response.size();
          p.last_sent = now;
          out.push_back({socket_, from, std::vector<std::uint8_t>(response.begin(), response.end())});
        } else {
          auto keys = p.handshake->consume_response(msg);
          if (!keys) return;
          auto kp = std::make_shared<Keypair>();
          kp->keys = *keys;
          kp->created = now;
          make_current(p, std::move(kp), now);
          p.awaiting_reply_since.reset();
          p.endpoint = from;
          p.rx_bytes += msg.size();
          p.last_received = now;
          // The responder may send on the new keys only once it has heard
          // from us on them: staged packets, or else a keepalive, confirm them.
          std::size_t before = out.size();
          flush_staged(p, now, out);
          if (out.size() == before) {
            Outgoing o = seal(p, *p.current, {}, now);
            p.tx_bytes += o.bytes.size();
            out.push_back(std::move(o));
          }
        }
        break;
      }
      case MessageType::CookieReply: {
        if (!p.handshake->initiation_pending() ||
            noise::load_le32(msg.data() + noise::kCookieReceiver) != p.handshake->pending_index())
          return;
        if (p.cookies->consume_reply(msg, now)) p.initiation_sent.reset();  // retry at once with the cookie
        break;
      }
      case MessageType::Transport: {
        std::uint32_t receiver = noise::load_le32(msg.data() + noise::kTransportReceiver);
        std::shared_ptr<Keypair> kp;
        for (auto* candidate : {&p.current, &p.previous, &p.next})
          if (*candidate && (*candidate)->keys.local_index == receiver) kp = *candidate;
        if (!kp || now - kp->created >= kRejectAfterTime) return;
        std::uint64_t counter = noise::load_le64(msg.data() + noise::kTransportCounter);
        std::span<const std::uint8_t> sealed = msg.subspan(noise::kTransportHeader);
        // Opened in place: the plain text lands where its cipher text was.
        std::span<const std::uint8_t> plain(msg.data() + noise::kTransportHeader, sealed.size() - noise::kAeadTag);
        if (!noise::aead_open(kp->keys.recv, counter, sealed, {}, msg.data() + noise::kTransportHeader)) return;
        if (!kp->replay.accept(counter)) return;
        if (kp == p.next) {
          make_current(p, kp, now);
          flush_staged(p, now, out);
        }
        p.endpoint = from;
        p.rx_bytes += msg.size();
        p.last_received = now;
        p.awaiting_reply_since.reset();
        if (kp == p.current && kp->keys.initiator &&
            now - kp->created >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout)
          p.handshake_wanted = true;
        if (plain.empty()) break;  // a keepalive
        auto addresses = packet_addresses(plain);
        if (!addresses || !allowed(p.allowed, addresses->source)) break;
        if (!p.keepalive_due) p.keepalive_due = now + kKeepaliveTimeout;
        inbound.push_back(plain.first(addresses->length));
        break;
      }
    }
  }
}

void Device::run(std::stop_token stop) {
  ReceiveBatch batch(kReceiveBatch);
  std::vector<Outgoing> out;
  std::vector<std::span<const std::uint8_t>> inbound;
  while (!stop.stop_requested()) {
    std::shared_ptr<Socket> socket;
    TimePoint due;
    {
      std::lock_guard lock(mu_);
      TimePoint now = clock_.now();
      due_work(now, out);
      due = next_due(now);
      socket = socket_;
    }
    transmit(out);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock_.now()).count();
    // A test clock moves in jumps, which wake us; the real clock is read again at least every second.
    wait = std::clamp<long long>(wait, 0, 1000);
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {socket ? socket->fd.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, int(wait));
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake_fd_.get(), &count, sizeof count);
    }
    if (!socket || !(fds[1].revents & POLLIN)) continue;
    for (int call = 0; call < kReceiveCallsPerWake; ++call) {
      int n = batch.receive(socket->fd.get());
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          log_error_(fmt::format("udp receive: {}", platform::os_error_text(errno)));
        break;
      }
      for (int i = 0; i < n; ++i) receive(batch.datagram(std::size_t(i)), batch.from(std::size_t(i)), out, inbound);
      // What the datagrams make us send goes first, then their packets go to
      // the stack together, before the buffers are read into again.
      transmit(out);
      if (!inbound.empty()) deliver_(inbound);
      inbound.clear();
      if (std::size_t(n) < kReceiveBatch) break;  // the socket is empty
    }
  }
}

}  // namespace novra::tunnel::wg
