#pragma once
// The application's HTTP clients. Callers build one per operation through one
// of the two builders, so that time-outs, the user agent and the routing
// through the studio VPN are decided here:
//   http_client_timeout(s): connect time-out 20 s, whole request s seconds.
//   http_client_agent(ua):  whole request 30 s, no connect time-out of its
//                           own, every request carrying `ua` when given.
// While the VPN gateway runs, every request goes through its SOCKS5 proxy
// with names resolved on the proxy's side (socks5h), except requests to the
// hosts of kNoProxyHosts; otherwise libcurl's default proxy handling (the
// environment's proxy settings) applies.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-net/fetch.hpp"
#include "novra-net/http_client.hpp"

namespace novra::app {

using novra::net::HttpClient;
using novra::net::HttpClientConfig;
using novra::net::HttpError;
using novra::net::HttpErrorKind;
using novra::net::HttpHeaders;
using novra::net::HttpRequest;
using novra::net::HttpResponse;

using novra::net::kNoProxyHosts;
inline constexpr long kConnectTimeoutSeconds = 20;
inline constexpr long kAgentTimeoutSeconds = 30;

// Where the gateway's proxy listens, when it runs. Start-up installs the VPN's
// answer; without a provider there is no gateway.
using GatewayPortProvider = novra::net::GatewayPortProvider;
void http_set_gateway_port_provider(GatewayPortProvider provider);
// The port the installed provider gives now, for engines that build their
// own transports (a chip back end's requests).
std::optional<std::uint16_t> http_gateway_port();

[[nodiscard]] std::expected<HttpClient, core::ApiError> http_client_timeout(std::uint64_t seconds);
[[nodiscard]] std::expected<HttpClient, core::ApiError> http_client_agent(std::optional<std::string_view> user_agent);

}  // namespace novra::app
