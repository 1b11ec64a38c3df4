#pragma once
// The loopback gateway's shared record: who may use it, where its
// connections may go, the tunnel dialer while the studio VPN is up, what the
// relay path serves, and the counts the status shows. Each of the three
// guarded members has its own reader-writer lock; none is held across a wait.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "novra-net/change_counter.hpp"
#include "novra-net/gateway_targets.hpp"
#include "novra-net/relay_handshake.hpp"
#include "novra-net/tunnel_dialer.hpp"

namespace novra::net {

// Whether the process at the other end of an accepted connection may use
// the gateway's SOCKS5 path.
class PeerCheck {
 public:
  virtual ~PeerCheck() = default;
  virtual bool allow_peer(const sockaddr_storage& peer, const sockaddr_storage& local) = 0;
  // The process that owns the peer's end, 0 when none is found.
  virtual std::uint32_t owner_pid(const sockaddr_storage& peer, const sockaddr_storage& local) = 0;
};

struct GatewayState {
  explicit GatewayState(std::shared_ptr<PeerCheck> check, GatewayTargets initial)
      : peer_check(std::move(check)), targets(std::move(initial)) {}

  std::shared_ptr<PeerCheck> peer_check;
  ChangeCounter changes;
  mutable std::shared_mutex targets_mutex;  // guards targets
  GatewayTargets targets;
  mutable std::shared_mutex tunnel_mutex;  // guards tunnel
  std::shared_ptr<TunnelDialer> tunnel;
  mutable std::shared_mutex relay_mutex;  // guards relay
  std::optional<RelaySettings> relay;
  std::atomic<std::uint64_t> rejected_count{0};
  std::atomic<std::uint32_t> last_rejected_pid{0};
  std::atomic<bool> tunnel_required{false};
};

void gateway_set_target(GatewayState& state, GatewayTargets targets);
void gateway_set_tunnel(GatewayState& state, std::shared_ptr<TunnelDialer> dialer);
void gateway_set_relay(GatewayState& state, std::optional<RelaySettings> relay);
void gateway_mark_changed(GatewayState& state);
std::shared_ptr<TunnelDialer> gateway_tunnel(const GatewayState& state);

// The system resolver's addresses for (host, port), in its order; an
// address text resolves to itself. The error is the resolver's text.
[[nodiscard]] std::expected<std::vector<sockaddr_storage>, NetError> resolve_host(std::string_view host,
                                                                                   std::uint16_t port);
// The addresses one after another, 10 s each; the first connection wins.
[[nodiscard]] std::expected<platform::UniqueFd, NetError> gateway_connect_direct(
    const std::vector<sockaddr_storage>& addresses);
// Through the tunnel dialer while the VPN is on (tunnelUnavailable "not
// connected" without one), else directly.
[[nodiscard]] std::expected<platform::UniqueFd, NetError> gateway_connect_target(GatewayState& state,
                                                                                 std::string_view host,
                                                                                 std::uint16_t port);

}  // namespace novra::net
