/*
 * Sends an HTTP request and follows its redirects itself, so that the scheme, host and credential
 * rules apply anew to each hop. The request is changed in place from hop to hop, while the sink
 * receives the head and body of the final response only.
 */
#include "src/webint/http_hops.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "novra-core/text.hpp"

namespace novra::app::webint {
namespace {

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The name must be given in lower case, since only the header's side is lowered. The first match
// wins.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (core::ascii_lower(n) == name) return v;
  return std::nullopt;
}

bool host_bound_header(std::string_view name) {
  std::string lower = core::ascii_lower(name);
  return lower == "authorization" || lower == "cookie" || lower == "proxy-authorization";
}

core::ApiError send_error(std::string_view message) { return core::api_error_internal(fmt::format("http send: {}", message)); }

}  // namespace

std::expected<FinalResponse, core::ApiError> send_following(const HttpClient& client, const HostCheck& allow_host,
                                                            OutgoingRequest request, const BodySink& sink) {
  const std::string first_host = request.url.host;
  for (int hop = 0;; ++hop) {
    const WebUrl& url = request.url;
    if (url.scheme != "http" && url.scheme != "https")
      return std::unexpected(send_error(fmt::format("the '{}' scheme is not requested, only http and https", url.scheme)));
    // Hop 0 goes to the caller's own address; the callback is asked about redirect targets only.
    if (hop > 0 && allow_host) {
      if (auto allowed = allow_host(url.host); !allowed) return std::unexpected(allowed.error());
    }
    // What is removed here stays removed: on a path from host a to b and back to a, the last
    // request carries no credential either.
    if (url.host != first_host) {
      request.credential.reset();
      std::erase_if(request.headers, [](const auto& h) { return host_bound_header(h.first); });
    }
    // Comes after the removal above, so it judges only a credential that would really be sent, for
    // example when the same host redirects from https to http.
    if (request.credential && !credential_transport_ok(url))
      return std::unexpected(core::api_error_permission_denied(
          fmt::format("a stored credential is sent over https only (or to a loopback host), not to {}://{}", url.scheme, url.host)));

    HttpRequest wire;
    wire.method = request.method;
    wire.url = url.text;
    wire.headers = request.headers;
    if (request.credential) wire.headers.push_back(*request.credential);
    if (request.body) wire.body = *request.body;
    // Redirects followed inside the client would bypass the checks at the top of the loop.
    wire.follow_redirects = false;

    bool redirect = false;
    bool final_head = false;
    std::optional<core::ApiError> stopped;
    wire.on_response = [&](long status, const HttpHeaders& headers) {
      // A 302 without a Location header counts as a final response and goes to the sink.
      if (redirect_status(status) && header_value(headers, "location")) {
        redirect = true;
        return true;
      }
      final_head = true;
      if (auto ok = sink.head(status, headers); !ok) {
        stopped = ok.error();
        return false;
      }
      return true;
    };
    wire.on_body = [&](std::string_view bytes) {
      if (redirect) return true;  // a redirect's own body is not read for anyone
      if (auto ok = sink.chunk(bytes); !ok) {
        stopped = ok.error();
        return false;
      }
      return true;
    };

    auto sent = client.send(wire);
    // Looked at before the send result, so that the sink's own error is returned and not the
    // client's report of the broken-off transfer.
    if (stopped) return std::unexpected(*stopped);
    if (!sent) {
      if (final_head) return std::unexpected(core::api_error_internal(fmt::format("http body: {}", sent.error().message)));
      return std::unexpected(send_error(sent.error().message));
    }
    if (!redirect) return FinalResponse{sent->status, std::move(sent->headers), request.url};

    // With a limit of 5, hops 0 to 4 may each redirect; a sixth redirect, at hop 5, is an error.
    if (hop >= kMaxRedirects) return std::unexpected(send_error(fmt::format("more than {} redirects", kMaxRedirects)));
    auto next = web_url_resolve(url, *header_value(sent->headers, "location"));
    if (!next) return std::unexpected(send_error(fmt::format("bad redirect location: {}", next.error().text)));
    const long status = sent->status;
    // A POST answered with 302 goes on as a GET without a body, while 307 and 308 repeat the
    // method and body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
    }
    // Must stay last, because url refers to request.url and the resolving above still needs the
    // old address.
    request.url = std::move(*next);
  }
}

}  // namespace novra::app::webint
