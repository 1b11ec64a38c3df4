#pragma once
// One outbound HTTP request under a policy, sent hop by hop so that every
// redirect is judged before it is followed. The program's one redirect loop:
// the transport itself never follows a redirect.
// At each hop, in this order:
// - the scheme must be http or https (the first hop's only when the policy
//   asks for web schemes);
// - the host rule decides the hop's host (the first hop included);
// - the stored credential, and the caller's own Authorization, Cookie and
//   Proxy-Authorization headers, are dropped once a hop leaves the first host;
// - a stored credential goes only where the credential rule lets it, or the
//   request ends unsent;
// - what remains of the deadline bounds the hop.
// A 303, and a 301 or 302 after a POST, turn into a GET without a body. The
// final response's body is collected (or handed to on_body) up to the cap;
// a declared length over the cap is refused before any of the body.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "novra-core/api_error.hpp"
#include "novra-net/http_client.hpp"
#include "novra-net/url.hpp"

namespace novra::net {

inline constexpr int kDefaultMaxRedirects = 10;

// Decides one hop's URL (its host, mostly); the refusal is the request's answer.
using HostRule = std::function<std::expected<void, core::ApiError>(const Url& hop)>;
// Whether a stored credential may be sent to this hop.
using CredentialRule = std::function<bool(const Url& hop)>;

struct FetchPolicy {
  // Unset: a redirect is the answer, as it is.
  std::optional<int> max_redirects = kDefaultMaxRedirects;
  bool web_schemes_only = true;  // http and https at every hop
  HostRule allow_host = {};      // empty: every host
  CredentialRule credential_to = credential_transport_ok;
  std::optional<std::uint64_t> max_body_bytes = {};
  std::optional<std::chrono::steady_clock::time_point> deadline = {};
  // The transport's settings: time-outs, user agent, trusted certificates,
  // and the proxy route (route_through_gateway, or libcurl's environment).
  HttpClientConfig transport = {};
};

struct FetchRequest {
  std::string method = "GET";
  Url url;
  HttpHeaders headers = {};  // the caller's, in sending order
  std::string body = {};
  // Read piece by piece instead of `body` (see HttpRequest); never sent twice.
  std::function<std::size_t(char* buffer, std::size_t room)> body_source = {};
  std::uint64_t body_length = 0;
  // Name and value of the header that carries a stored credential.
  std::optional<std::pair<std::string, std::string>> credential = {};
  // The final response's head, once, before its body; a refusal stops the
  // transfer and is the request's answer (kind stopped).
  std::function<std::expected<void, core::ApiError>(long status, const HttpHeaders& headers)> on_head = {};
  // The final body piece by piece instead of collecting it; same for refusals.
  std::function<std::expected<void, core::ApiError>(std::string_view bytes)> on_body = {};
};

struct FetchResponse {
  long status = 0;
  HttpHeaders headers;  // names as sent by the server
  std::string body;     // empty when on_body took it
  Url url;              // where the answer came from
  // Where an unfollowed redirect points, resolved against `url`.
  std::optional<std::string> redirect_url;
};

[[nodiscard]] std::expected<FetchResponse, HttpError> fetch(FetchRequest request, const FetchPolicy& policy);

// Where the studio VPN's gateway listens, when it runs.
using GatewayPortProvider = std::function<std::optional<std::uint16_t>()>;

// Hosts that never go through the gateway.
inline constexpr std::string_view kNoProxyHosts = "localhost,127.0.0.1,::1,.localhost";

// While the gateway runs, every request goes through its SOCKS5 proxy with
// names resolved on the proxy's side, except requests to kNoProxyHosts.
void route_through_gateway(HttpClientConfig& config, std::optional<std::uint16_t> gateway_port);

}  // namespace novra::net
