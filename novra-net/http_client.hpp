#pragma once
// The program's one HTTP transport, over libcurl. A client holds the settings
// of its transfers (time-outs, user agent, proxy, trusted certificates,
// allowed protocols); each send is one blocking transfer of one hop. The
// rules of a whole request (redirects judged hop by hop, the host rule, where
// credentials may go, the body cap, the deadline) are fetch()'s (fetch.hpp).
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

namespace novra::net {

struct Url;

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
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time`
  // is given up; unset: no such limit.
  std::optional<long> low_speed_bytes;
  std::chrono::seconds low_speed_time{0};
  // A transfer that moves no byte either way for this long is given up as a
  // time-out, however long the whole-request limit; unset: no such limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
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
  // A body read piece by piece instead of `body`, `body_length` bytes in
  // all: fills the buffer and gives the count, or kBodyAbort to stop.
  std::function<std::size_t(char* buffer, std::size_t room)> body_source = {};
  std::uint64_t body_length = 0;

  static constexpr std::size_t kBodyAbort = static_cast<std::size_t>(-1);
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

enum class HttpErrorKind : std::uint8_t {
  timeout,
  connect,
  resolve,
  aborted,
  other,
  untrusted_certificate,  // the server's certificate did not verify
  bad_ca_file,            // the trusted certificates could not be read
  // What fetch() adds: its policy refused the request.
  refused,       // the host rule said no; `refusal` is its answer
  scheme,        // a hop that is not http or https; `message` is its scheme
  credential,    // a stored credential would leave for an unsafe transport
  redirects,     // more redirects than the policy allows
  bad_redirect,  // a redirect location that does not parse
  too_large,     // the body passed the cap; `size` is how far it got or was declared
  stopped,       // the receiver stopped the transfer; `refusal` is its answer
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
  std::optional<core::ApiError> refusal = {};
  std::uint64_t size = 0;
  // The final response's head had arrived when the transfer failed.
  bool after_head = false;
};

// libcurl's process-wide set-up, done once; send does it too.
[[nodiscard]] std::expected<void, HttpError> http_global_init();

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

  const HttpClientConfig& config() const { return config_; }
  // Blocks the calling thread until the response has been read whole.
  // Redirects, when followed, are fetch()'s with no host rule.
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  [[nodiscard]] std::expected<HttpResponse, HttpError> send_following(const HttpRequest& request, Url url) const;

  HttpClientConfig config_;
};

}  // namespace novra::net
