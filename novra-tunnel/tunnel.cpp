#include "novra-tunnel/tunnel.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-tunnel/wg_key.hpp"

namespace novra::tunnel {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void TrackedConn::close() {
  std::call_once(once_, [&] {
    if (auto owner = owner_.lock()) {
      std::lock_guard lock(owner->mu);
      owner->conns.erase(conn_);
    }
  });
  conn_->close();
}

std::expected<std::vector<IpAddress>, TunnelError> parse_addrs(const std::vector<std::string>& entries) {
  std::vector<IpAddress> out;
  for (const std::string& entry : entries) {
    std::string_view t = trim(entry);
    if (auto prefix = parse_ip_prefix(t)) {
      out.push_back(prefix->address);
      continue;
    }
    auto address = parse_ip_address(t);
    if (!address) return std::unexpected(tunnel_error(fmt::format("bad interface address {}", quoted(t))));
    out.push_back(*address);
  }
  if (out.empty()) return std::unexpected(tunnel_error("no interface address"));
  return out;
}

std::expected<std::string, TunnelError> resolve_endpoint(const std::string& endpoint) {
  std::string_view t = trim(endpoint);
  auto colon = t.rfind(':');
  auto bad = [&] { return std::unexpected(tunnel_error(fmt::format("bad endpoint {}", quoted(endpoint)))); };
  if (colon == std::string_view::npos) return bad();
  std::string_view host = t.substr(0, colon), port_text = t.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return bad();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();  // an IPv6 host needs its brackets
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // A port that is no number in range would only fail later, at the device.
  if (host.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return bad();
  if (auto address = parse_ip_address(host)) return host_port_text(*address, std::uint16_t(port));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string host_text(host);
  int rc = ::getaddrinfo(host_text.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found)
    return std::unexpected(tunnel_error(fmt::format("endpoint unresolvable: {}", host_text)));
  IpAddress a;
  std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 4);
  ::freeaddrinfo(found);
  return host_port_text(a, std::uint16_t(port));
}

std::expected<std::string, TunnelError> peer_uapi(const Config& cfg, const std::string& endpoint) {
  std::string out;
  auto priv = hex_key(cfg.privateKey);
  if (!priv) return std::unexpected(priv.error().wrapped("private key: "));
  auto pub = hex_key(cfg.publicKey);
  if (!pub) return std::unexpected(pub.error().wrapped("peer public key: "));
  out += fmt::format("private_key={}\npublic_key={}\n", *priv, *pub);
  if (!cfg.presharedKey.empty()) {
    auto psk = hex_key(cfg.presharedKey);
    if (!psk) return std::unexpected(psk.error().wrapped("preshared key: "));
    out += fmt::format("preshared_key={}\n", *psk);
  }
  out += fmt::format("endpoint={}\n", endpoint);
  if (cfg.keepalive > 0) out += fmt::format("persistent_keepalive_interval={}\n", cfg.keepalive);
  for (const std::string& a : cfg.allowedIPs) out += fmt::format("allowed_ip={}\n", trim(a));
  return out;
}

Status status_from_uapi(std::string_view text, std::int64_t now_unix) {
  Status s;
  auto number = [](std::string_view v) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && end == v.data() + v.size() ? n : 0;
  };
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "endpoint") s.endpoint = std::string(value);
    else if (key == "rx_bytes") s.rxBytes = number(value);
    else if (key == "tx_bytes") s.txBytes = number(value);
    else if (key == "last_handshake_time_sec") {
      std::int64_t sec = number(value);
      if (sec > 0) s.handshakeAgeSec = now_unix - sec;
    }
  }
  return s;
}

std::expected<std::unique_ptr<Tunnel>, TunnelError> Tunnel::up(LogFn logf, const Config& cfg, platform::Clock& clock) {
  auto addresses = TRY(parse_addrs(cfg.addresses));
  std::vector<IpAddress> dns;
  for (const std::string& entry : cfg.dns) {
    auto a = parse_ip_address(trim(entry));
    if (!a) return std::unexpected(tunnel_error(fmt::format("bad DNS address {}", quoted(entry))));
    dns.push_back(*a);
  }
  std::vector<IpPrefix> allowed;
  for (const std::string& entry : cfg.allowedIPs) {
    auto p = parse_ip_prefix(trim(entry));
    if (!p) return std::unexpected(tunnel_error(fmt::format("bad AllowedIPs entry {}", quoted(entry))));
    allowed.push_back(*p);
  }
  std::string endpoint = TRY(resolve_endpoint(cfg.endpoint));
  std::string uapi = TRY(peer_uapi(cfg, endpoint));
  if (cfg.mtu < 0 || cfg.mtu > 65535)
    return std::unexpected(tunnel_error(fmt::format("network stack: invalid MTU {}", cfg.mtu)));
  int mtu = cfg.mtu == 0 ? kDefaultMtu : int(cfg.mtu);

  std::unique_ptr<Tunnel> t(new Tunnel());
  t->allowed_ = std::move(allowed);
  t->cfg_ = cfg;
  // The device hands received packets to the stack, the stack its packets
  // to the device; both exist before either starts.
  Tunnel* raw = t.get();
  t->dev_ = std::make_unique<wg::Device>(
      clock, [logf](std::string text) { logf(std::move(text)); },
      [raw](wg::Packets packets) {
        if (raw->net_) raw->net_->input(packets);
      },
      mtu);
  auto net = stack::UserStack::create(addresses, dns, mtu,
                                      [raw](stack::Packets packets, stack::SendTurn& turn) {
                                        // The stack's turns are the order the device keeps.
                                        struct Order final : wg::BatchOrder {
                                          stack::SendTurn& turn;
                                          explicit Order(stack::SendTurn& t) : turn(t) {}
                                          void numbering_turn() override { turn.numbering_turn(); }
                                          void numbered() override { turn.numbered(); }
                                          void sending_turn() override { turn.sending_turn(); }
                                        } order(turn);
                                        raw->dev_->send_packets(packets, &order);
                                      });
  if (!net) return std::unexpected(net.error().wrapped("network stack: "));
  t->net_ = std::move(*net);
  if (auto set = t->dev_->ipc_set(uapi); !set) {
    t->close();
    return std::unexpected(set.error().wrapped("configure peer: "));
  }
  if (auto started = t->dev_->up(); !started) {
    t->close();
    return std::unexpected(started.error().wrapped("bring up: "));
  }
  return t;
}

Tunnel::~Tunnel() { close(); }

std::expected<IpAddress, TunnelError> Tunnel::resolve(const std::string& host, Deadline deadline) {
  if (auto literal = parse_ip_address(host)) return *literal;
  auto found = net_->lookup(host, false, deadline);
  if (!found) return std::unexpected(found.error().wrapped("tunnel DNS: "));
  for (const IpAddress& a : *found)
    if (!a.v6) return a;
  return std::unexpected(tunnel_error(fmt::format("tunnel DNS: no IPv4 address for {}", host)));
}

std::expected<std::unique_ptr<TrackedConn>, TunnelError> Tunnel::dial(const std::string& host, std::int64_t port,
                                                                      Deadline deadline) {
  {
    std::lock_guard lock(use_mu_);
    if (closed_) return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
    ++dials_;
  }
  struct Done {
    Tunnel* t;
    ~Done() {
      std::lock_guard lock(t->use_mu_);
      --t->dials_;
      t->use_cv_.notify_all();
    }
  } done{this};
  IpAddress address = TRY(resolve(host, deadline));
  bool inside = false;
  for (const IpPrefix& p : allowed_)
    if (p.contains(address)) {
      inside = true;
      break;
    }
  if (!inside) return std::unexpected(TunnelError{ErrorKind::OutsideAllowedIPs, "destination outside AllowedIPs"});
  std::shared_ptr<stack::StackConnection> conn = TRY(net_->dial_tcp(address, std::uint16_t(port), deadline));
  {
    // Registered only while the tunnel is open, so that close finds it.
    std::lock_guard lock(use_mu_);
    if (closed_) {
      conn->close();
      return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
    }
    std::lock_guard set_lock(conns_->mu);
    conns_->conns.insert(conn);
  }
  return std::make_unique<TrackedConn>(conn, conns_);
}

std::expected<Status, TunnelError> Tunnel::status() {
  std::string text = TRY(dev_->ipc_get());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return status_from_uapi(text, now.count());
}

std::expected<void, TunnelError> Tunnel::rebind() {
  TRY(dev_->bind_update());
  std::string endpoint = TRY(resolve_endpoint(cfg_.endpoint));
  auto pub = hex_key(cfg_.publicKey);
  if (!pub) return std::unexpected(pub.error().wrapped("peer public key: "));
  return dev_->ipc_set(fmt::format("public_key={}\nupdate_only=true\nendpoint={}\n", *pub, endpoint));
}

std::int64_t Tunnel::reset() {
  std::set<std::shared_ptr<stack::StackConnection>> taken;
  {
    std::lock_guard lock(conns_->mu);
    taken.swap(conns_->conns);
  }
  for (const auto& c : taken) c->close();
  return std::int64_t(taken.size());
}

void Tunnel::close() {
  {
    std::lock_guard lock(use_mu_);
    if (closed_ && !net_ && !dev_) return;
    closed_ = true;
  }
  if (net_) net_->shut_down();
  {
    std::unique_lock lock(use_mu_);
    use_cv_.wait(lock, [&] { return dials_ == 0; });
  }
  reset();
  if (dev_) dev_->close();
  net_.reset();
  dev_.reset();
}

}  // namespace novra::tunnel
