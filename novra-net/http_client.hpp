#pragma once
// The program's one HTTP client, over libcurl. A client holds the settings of
// its transfers (time-outs, user agent, proxy, trusted certificates, allowed
// protocols); each send is one blocking transfer. Policies above it (the
// application's time-outs and routing through the studio VPN, a plug-in's
// allow-list checked on every hop) are its callers'.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace novra::net {

struct HttpClientConfig {
  // Unset: connecting is bounded only by the whole-request limit.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy;  // e.g. "socks5h://127.0.0.1:<port>"
  std::string no_proxy;              // set together with proxy
  // Certificates to trust instead of the system's, for servers with a
  // private authority.
  std::optional<std::string> ca_file;
  // The schemes a transfer may use, as libcurl names them ("http,https");
  // unset: every scheme libcurl knows.
  std::optional<std::string> protocols;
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
  // Where an unfollowed redirect points, resolved against the request's URL.
  std::optional<std::string> redirect_url;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpErrorKind : std::uint8_t { timeout, connect, resolve, aborted, other };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
};

// libcurl's process-wide set-up, done once; send does it too.
[[nodiscard]] std::expected<void, HttpError> http_global_init();

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

  const HttpClientConfig& config() const { return config_; }
  // Blocks the calling thread until the response has been read whole.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  HttpClientConfig config_;
};

}  // namespace novra::net
