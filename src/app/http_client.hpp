#pragma once
// The shared HTTP clients. Callers build one per operation through one of the
// two builders, so that time-outs, the user agent and the routing through the
// studio VPN are decided here:
//   http_client_timeout(s): connect time-out 20 s, whole request s seconds.
//   http_client_agent(ua):  whole request 30 s, no connect time-out of its
//                           own, every request carrying `ua` when given.
// While the VPN gateway runs, every request goes through its SOCKS5 proxy
// with names resolved on the proxy's side (socks5h), except requests to the
// hosts of kNoProxyHosts; otherwise libcurl's default proxy handling (the
// environment's proxy settings) applies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-core/api_error.hpp"

namespace novra::app {

inline constexpr std::string_view kNoProxyHosts = "localhost,127.0.0.1,::1,.localhost";
inline constexpr long kConnectTimeoutSeconds = 20;
inline constexpr long kAgentTimeoutSeconds = 30;

// Where the gateway's proxy listens, when it runs. Start-up installs the VPN's
// answer; without a provider there is no gateway.
using GatewayPortProvider = std::function<std::optional<std::uint16_t>()>;
void http_set_gateway_port_provider(GatewayPortProvider provider);

struct HttpClientConfig {
  std::optional<std::chrono::seconds> connect_timeout;
  std::chrono::seconds total_timeout{30};
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy;  // "socks5h://127.0.0.1:<port>" while the gateway runs
  std::string no_proxy;              // set together with proxy
  // Certificates to trust instead of the system's, for servers with a
  // private authority.
  std::optional<std::string> ca_file;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url = {};
  HttpHeaders headers = {};
  std::string body = {};
  // Receives the body piece by piece instead of collecting it; returning
  // false stops the transfer.
  std::function<bool(std::string_view)> on_body = {};
  // Called once, before the first body bytes of the final response, with its
  // status and headers; returning false stops the transfer.
  std::function<bool(long status, const HttpHeaders& headers)> on_response = {};
  // False: a redirect is answered as it is, for callers that judge each hop.
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names as sent by the server
  std::string body;     // empty when on_body took it

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpErrorKind : std::uint8_t { timeout, connect, resolve, aborted, other };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

  const HttpClientConfig& config() const { return config_; }
  // Blocks the calling thread until the response has been read whole.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  HttpClientConfig config_;
};

[[nodiscard]] std::expected<HttpClient, core::ApiError> http_client_timeout(std::uint64_t seconds);
[[nodiscard]] std::expected<HttpClient, core::ApiError> http_client_agent(std::optional<std::string_view> user_agent);

}  // namespace novra::app
