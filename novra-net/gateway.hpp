#pragma once
// The loopback gateway: a listener on 127.0.0.1 whose connections speak
// SOCKS5 (the web view and our own HTTP clients, admitted by the peer
// check) or an HTTP CONNECT with the relay token (local studio tools, to the
// team server only). Destinations inside the studio network go through the
// tunnel while the VPN is on; everything else is connected directly. A
// change of the targets, the tunnel dialer or the on/off switch closes every
// tunnelled connection at once. Refusals are counted, never logged.
//
// The accept loop and each connection run on threads the gateway owns; it
// stops and joins them all when it goes.
#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "novra-net/gateway_state.hpp"
#include "platform/unique_fd.hpp"

namespace novra::net {

// A name under the reserved "invalid" domain that the web interface asks
// for to tell that its traffic passes through the gateway.
inline constexpr std::string_view kGatewayProbeHost = "novra-gateway-probe.invalid";
inline constexpr std::string_view kGatewayProbeAnswer =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// A listening socket on 127.0.0.1 at a port the system picks, backlog 128.
[[nodiscard]] std::expected<platform::UniqueFd, NetError> pick_free_loopback_port();

class Gateway {
 public:
  // Serves `listener` until the gateway goes.
  Gateway(platform::UniqueFd listener, std::shared_ptr<GatewayState> state);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  std::uint16_t port() const { return port_; }
  const std::shared_ptr<GatewayState>& state() const { return state_; }

  struct Connection;

 private:
  void accept_loop();
  void reap_finished();

  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::shared_ptr<GatewayState> state_;
  std::mutex mutex_;  // guards connections_ and stopping_
  std::list<std::shared_ptr<Connection>> connections_;
  bool stopping_ = false;
  std::thread acceptor_;
};

// Starts a gateway on a free loopback port with `targets` and the web view
// peer check (or `check`).
[[nodiscard]] std::expected<std::unique_ptr<Gateway>, NetError> gateway_start(
    GatewayTargets targets, std::shared_ptr<PeerCheck> check = nullptr);

// "socks5h://127.0.0.1:<port>" with remote name resolution, else "socks5://".
std::string gateway_proxy_url(std::uint16_t port, bool remote_dns);

}  // namespace novra::net
