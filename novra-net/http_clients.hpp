#pragma once
// The application's maker of HTTP clients. Callers build one per operation
// through one of HttpClients' two builders, so that time-outs, the user agent
// and the routing through the studio VPN are decided here:
//   timeout(s): connect time-out 20 s, whole request s seconds.
//   agent(ua):  whole request 30 s, no connect time-out of its
//                           own, every request carrying `ua` when given.
// While the VPN gateway runs, every request goes through its SOCKS5 proxy
// with names resolved on the proxy's side (socks5h), except requests to the
// hosts of kNoProxyHosts; otherwise libcurl's default proxy handling (the
// environment's proxy settings) applies.
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-net/fetch.hpp"
#include "novra-net/http_client.hpp"

namespace novra::net {

inline constexpr long kConnectTimeoutSeconds = 20;
inline constexpr long kAgentTimeoutSeconds = 30;

// The application's maker of HTTP clients. The net subsystem points it at
// the studio VPN's gateway while the gateway runs; every handle has one.
class HttpClients {
 public:
  // Where the gateway's proxy listens, when it runs; without a provider
  // there is no gateway.
  void set_gateway_port_provider(GatewayPortProvider provider);
  // The port the provider gives now, for engines that build their own
  // transports (a chip back end's requests).
  std::optional<std::uint16_t> gateway_port() const;

  [[nodiscard]] std::expected<HttpClient, core::ApiError> timeout(std::uint64_t seconds) const;
  [[nodiscard]] std::expected<HttpClient, core::ApiError> agent(std::optional<std::string_view> user_agent) const;

 private:
  [[nodiscard]] std::expected<HttpClient, core::ApiError> build(HttpClientConfig config) const;

  mutable std::shared_mutex mutex_;  // guards provider_
  GatewayPortProvider provider_;
};

}  // namespace novra::net
