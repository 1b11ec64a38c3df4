/*
 * Updates the gateway's shared state and opens outbound connections from it. Setters replace a
 * value under its exclusive lock; those for the targets and the tunnel then announce the change
 * after unlocking, so a woken subscriber finds the new value and a free lock. Connecting either
 * hands the host to the tunnel dialer or resolves it and tries the addresses in turn.
 */
#include "novra-net/gateway_state.hpp"

#include <netdb.h>

#include <cstring>
#include <mutex>

namespace novra::net {

constexpr auto kDirectAttempt = std::chrono::seconds(10);

void gateway_mark_changed(GatewayState& state) { state.changes.mark_changed(); }

void gateway_set_target(GatewayState& state, GatewayTargets targets) {
  {
    std::unique_lock lock(state.targets_mutex);
    state.targets = std::move(targets);
  }
  gateway_mark_changed(state);
}

void gateway_set_tunnel(GatewayState& state, std::shared_ptr<TunnelDialer> dialer) {
  {
    std::unique_lock lock(state.tunnel_mutex);
    state.tunnel = std::move(dialer);
  }
  gateway_mark_changed(state);
}

// Announces no change: running connections go on, and the next relay handshake picks up the new
// settings.
void gateway_set_relay(GatewayState& state, std::optional<RelaySettings> relay) {
  std::unique_lock lock(state.relay_mutex);
  state.relay = std::move(relay);
}

// Returns a shared copy, so a dial in progress keeps its dialer alive after gateway_set_tunnel
// replaces it.
std::shared_ptr<TunnelDialer> gateway_tunnel(const GatewayState& state) {
  std::shared_lock lock(state.tunnel_mutex);
  return state.tunnel;
}

std::expected<std::vector<sockaddr_storage>, NetError> resolve_host(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(NetError::dial_failed(::gai_strerror(rc)));
  std::vector<sockaddr_storage> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  ::freeaddrinfo(found);
  return out;
}

// Three unresponsive addresses can take 30 s. Only the last failure is reported, and an empty list
// gives "no address".
std::expected<platform::UniqueFd, NetError> gateway_connect_direct(const std::vector<sockaddr_storage>& addresses) {
  std::string last = "no address";
  for (const sockaddr_storage& a : addresses) {
    socklen_t length = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto fd = connect_tcp(reinterpret_cast<const sockaddr*>(&a), length, deadline_after(kDirectAttempt));
    if (fd) return std::move(*fd);
    last = socket_address_text(reinterpret_cast<const sockaddr*>(&a)) + ": " + fd.error().text;
  }
  return std::unexpected(NetError::dial_failed(last));
}

std::expected<platform::UniqueFd, NetError> gateway_connect_target(GatewayState& state, std::string_view host,
                                                                   std::uint16_t port) {
  // While the tunnel is required there is no fallback to a direct connection, which would carry
  // studio traffic outside it. The dialer receives the host unresolved.
  if (state.tunnel_required.load()) {
    auto dialer = gateway_tunnel(state);
    if (!dialer) return std::unexpected(NetError::tunnel_unavailable("not connected"));
    return dialer->dial(host, port);
  }
  auto addresses = resolve_host(host, port);
  if (!addresses) return std::unexpected(NetError::dial_failed(std::string(host) + ": " + addresses.error().detail));
  return gateway_connect_direct(*addresses);
}

}  // namespace novra::net
