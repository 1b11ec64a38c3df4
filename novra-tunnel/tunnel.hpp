#pragma once
// The running tunnel: a WireGuard device on the user-space stack, built from
// one tunnel configuration. It opens TCP connections into the studio
// network, reports the peer's statistics, re-binds after network changes and
// closes the connections it opened on reset.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/stack/stack_connection.hpp"
#include "novra-tunnel/stack/user_stack.hpp"
#include "novra-tunnel/tunnel_error.hpp"
#include "novra-tunnel/wg/device.hpp"
#include "novra-tunnel/wire/helper_response.hpp"
#include "novra-tunnel/wire/tunnel_config.hpp"
#include "platform/clock.hpp"

namespace novra::tunnel {

using Config = wire::TunnelConfig;
using Status = wire::PeerStatus;
using LogFn = std::function<void(std::string)>;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr int kDefaultMtu = 1420;

// The connections a tunnel opened and nobody closed yet.
struct ConnectionSet {
  std::mutex mu;  // guards conns
  std::set<std::shared_ptr<stack::StackConnection>> conns;
};

// One connection opened by Dial. Closing it removes it from its tunnel's set
// the first time; reads and writes pass straight to the stack connection.
class TrackedConn {
 public:
  TrackedConn(std::shared_ptr<stack::StackConnection> conn, std::weak_ptr<ConnectionSet> owner)
      : conn_(std::move(conn)), owner_(std::move(owner)) {}
  ~TrackedConn() { close(); }
  TrackedConn(const TrackedConn&) = delete;
  TrackedConn& operator=(const TrackedConn&) = delete;

  [[nodiscard]] std::expected<std::size_t, TunnelError> read(std::span<std::uint8_t> out) { return conn_->read(out); }
  [[nodiscard]] std::expected<void, TunnelError> write(std::span<const std::uint8_t> b) { return conn_->write(b); }
  void shutdown_write() { conn_->shutdown_write(); }
  void close();
  std::string local_address() const { return conn_->local_address(); }
  std::string remote_address() const { return conn_->remote_address(); }

 private:
  std::shared_ptr<stack::StackConnection> conn_;
  std::weak_ptr<ConnectionSet> owner_;
  std::once_flag once_;
};

class Tunnel {
 public:
  // Builds and starts the device; everything made before a failure is closed.
  [[nodiscard]] static std::expected<std::unique_ptr<Tunnel>, TunnelError> up(LogFn logf, const Config& cfg,
                                                                             platform::Clock& clock);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // The deadline bounds the name lookup and the connect. A destination
  // outside AllowedIPs fails with ErrorKind::OutsideAllowedIPs.
  [[nodiscard]] std::expected<std::unique_ptr<TrackedConn>, TunnelError> dial(const std::string& host,
                                                                             std::int64_t port, Deadline deadline);
  [[nodiscard]] std::expected<Status, TunnelError> status();
  [[nodiscard]] std::expected<void, TunnelError> rebind();
  // Closes every connection Dial opened; returns how many.
  std::int64_t reset();
  void close();

 private:
  Tunnel() = default;
  [[nodiscard]] std::expected<IpAddress, TunnelError> resolve(const std::string& host, Deadline deadline);

  std::unique_ptr<wg::Device> dev_;
  std::unique_ptr<stack::UserStack> net_;
  std::vector<IpPrefix> allowed_;
  Config cfg_;
  std::shared_ptr<ConnectionSet> conns_ = std::make_shared<ConnectionSet>();
};

// The steps of bringing a tunnel up, on their own for their tests.
[[nodiscard]] std::expected<std::vector<IpAddress>, TunnelError> parse_addrs(const std::vector<std::string>& entries);
[[nodiscard]] std::expected<std::string, TunnelError> resolve_endpoint(const std::string& endpoint);
[[nodiscard]] std::expected<std::string, TunnelError> peer_uapi(const Config& cfg, const std::string& endpoint);
// The PeerStatus in a UAPI get text; `now_unix` the current Unix time.
Status status_from_uapi(std::string_view text, std::int64_t now_unix);

}  // namespace novra::tunnel
