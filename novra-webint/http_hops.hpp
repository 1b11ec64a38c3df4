#pragma once
// One chip request through the HTTP layer's fetch() (novra-net/fetch.hpp),
// its failures worded as the web commands answer them:
// - only http and https URLs are requested, at every hop;
// - the host of every hop must pass the grant check ("http:<host>"), or the
//   request ends with the check's refusal;
// - the stored credential, and the caller's own Authorization, Cookie and
//   Proxy-Authorization headers, are dropped once a hop leaves the first host;
// - a stored credential goes only over https, or plain http to a loopback
//   host; a hop that would send it elsewhere ends the request unsent.
// At most kMaxRedirects redirects are followed.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "novra-core/api_error.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/web_url.hpp"

namespace novra::webint {

inline constexpr int kMaxRedirects = novra::net::kDefaultMaxRedirects;

using HostCheck = std::function<std::expected<void, core::ApiError>(std::string_view host)>;

struct OutgoingRequest {
  std::string method = "GET";
  WebUrl url;
  HttpHeaders headers;                // the caller's, in sending order
  std::optional<std::string> body;
  // Name and value of the header that carries a stored credential.
  std::optional<std::pair<std::string, std::string>> credential;
};

// Receives the final response: its head once, then its body piece by piece.
// A failure stops the transfer and ends the request with that error.
struct BodySink {
  std::function<std::expected<void, core::ApiError>(long status, const HttpHeaders& headers)> head;
  std::function<std::expected<void, core::ApiError>(std::string_view bytes)> chunk;
  // The answer when the body breaks off after the head; "http body: <e>" when unset.
  std::function<core::ApiError(std::string_view error)> broken;
};

struct FinalResponse {
  long status = 0;
  HttpHeaders headers;
  WebUrl url;  // where the answer came from
};

// A body over `max_body_bytes` ends the request with "response body <n>
// bytes exceeds the <cap>-byte cap".
[[nodiscard]] std::expected<FinalResponse, core::ApiError> send_following(const HttpClient& client, const HostCheck& allow_host,
                                                                          OutgoingRequest request, const BodySink& sink,
                                                                          std::optional<std::uint64_t> max_body_bytes = {});

}  // namespace novra::webint
