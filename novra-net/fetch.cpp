/*
 * Sends an HTTP request and follows redirects itself, so that each hop passes the policy again.
 * fetch checks the scheme, host and credential for the current address, lets send_hop make one
 * exchange, then returns the answer or rewrites the request for the next address. send_hop applies
 * the deadline and the size cap, and passes head and body to the caller's callbacks only for a
 * final answer. The deadline is a point in time, so all hops share it.
 */
#include "novra-net/fetch.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-net/gateway.hpp"
#include "novra-core/try.hpp"

namespace novra::net {
namespace {

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `name` must be given in lower case, as only the header's side is lowered. The first match wins.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (core::ascii_lower(n) == name) return v;
  return std::nullopt;
}

bool host_bound_header(std::string_view name) {
  std::string lower = core::ascii_lower(name);
  return lower == "authorization" || lower == "cookie" || lower == "proxy-authorization";
}

std::optional<std::uint64_t> declared_length(const HttpHeaders& headers) {
  auto value = header_value(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // A value that is not wholly a number counts as undeclared; the running count in on_body still
  // enforces the cap.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

HttpError policy_error(HttpErrorKind kind, std::string message) { return HttpError{kind, std::move(message)}; }

HttpError receiver_stop(core::ApiError why) {
  // The message is copied here, before the next line moves `why` away.
  HttpError e{HttpErrorKind::stopped, why.message};
  e.refusal = std::move(why);
  e.after_head = true;
  return e;
}

HttpError over_cap(std::uint64_t size, std::uint64_t cap) {
  HttpError e{HttpErrorKind::too_large, fmt::format("the body is larger than {} bytes", cap)};
  e.size = size;
  e.after_head = true;
  return e;
}

// One hop sent; `redirect` tells whether it answered with one to follow.
struct Hop {
  HttpResponse response;
  bool redirect = false;
};

std::expected<Hop, HttpError> send_hop(const FetchRequest& request, const FetchPolicy& policy, std::string& body) {
  HttpClientConfig config = policy.transport;
  if (policy.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*policy.deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0 and ends here; passed on as a time-out,
    // 0 would mean no limit.
    if (left.count() <= 0) return std::unexpected(policy_error(HttpErrorKind::timeout, "time limit exceeded"));
    // A zero time-out is libcurl's "none"; the deadline bounds the hop then.
    config.total_timeout = config.total_timeout.count() == 0 ? left : std::min(config.total_timeout, left);
    if (config.connect_timeout) config.connect_timeout = std::min(*config.connect_timeout, left);
  }

  HttpRequest wire;
  wire.method = request.method;
  wire.url = request.url.text;
  wire.headers = request.headers;
  if (request.credential) wire.headers.push_back(*request.credential);
  wire.body = request.body;
  wire.body_source = request.body_source;
  wire.body_length = request.body_length;
  // fetch has to see each redirect to check its target, so the client must not follow one by
  // itself.
  wire.follow_redirects = false;

  bool redirect = false;
  bool final_head = false;
  std::optional<HttpError> stopped;
  std::uint64_t seen = 0;
  wire.on_response = [&](long status, const HttpHeaders& headers) {
    // Without max_redirects or a Location header, a redirect status is a final answer for the
    // caller. fetch relies on both tests when it dereferences max_redirects and the location.
    if (policy.max_redirects && redirect_status(status) && header_value(headers, "location")) {
      redirect = true;
      return true;
    }
    final_head = true;
    if (policy.max_body_bytes) {
      if (auto declared = declared_length(headers); declared && *declared > *policy.max_body_bytes) {
        stopped = over_cap(*declared, *policy.max_body_bytes);
        return false;
      }
    }
    if (request.on_head) {
      if (auto ok = request.on_head(status, headers); !ok) {
        stopped = receiver_stop(std::move(ok).error());
        return false;
      }
    }
    return true;
  };
  wire.on_body = [&](std::string_view bytes) {
    if (redirect) return true;  // a redirect's own body is not read for anyone
    if (policy.max_body_bytes) {
      const std::uint64_t cap = *policy.max_body_bytes;
      // A chunk that would pass the cap is refused before it is counted, so seen never exceeds cap
      // and this cannot wrap. With a cap of 10 and 8 seen, room is 2: a chunk of 3 stops the
      // transfer, and the size is reported as 11, the least it can be.
      const std::uint64_t room = cap - seen;
      if (bytes.size() > room) {
        stopped = over_cap(cap + 1, cap);
        return false;
      }
    }
    seen += bytes.size();
    if (!request.on_body) {
      body.append(bytes);
      return true;
    }
    if (auto ok = request.on_body(bytes); !ok) {
      stopped = receiver_stop(std::move(ok).error());
      return false;
    }
    return true;
  };

  auto sent = HttpClient(std::move(config)).send(wire);
  // Tested before `sent`, so that the reason a callback recorded is reported instead of the
  // client's own error.
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!sent) {
    HttpError e = std::move(sent).error();
    e.after_head = final_head;
    return std::unexpected(std::move(e));
  }
  return Hop{std::move(*sent), redirect};
}

}  // namespace

std::expected<FetchResponse, HttpError> fetch(FetchRequest request, const FetchPolicy& policy) {
  const std::string first_host = request.url.host;
  for (int hop = 0;; ++hop) {
    const Url& url = request.url;
    // A redirect never leaves the web schemes, whatever the policy.
    if ((policy.web_schemes_only || hop > 0) && url.scheme != "http" && url.scheme != "https")
      return std::unexpected(policy_error(HttpErrorKind::scheme, url.scheme));
    if (policy.allow_host) {
      if (auto allowed = policy.allow_host(url); !allowed) {
        HttpError e{HttpErrorKind::refused, allowed.error().message};
        e.refusal = std::move(allowed).error();
        return std::unexpected(std::move(e));
      }
    }
    if (url.host != first_host) {
      // The credential is removed for good: after a redirect from one host to another and back, it
      // is still not sent.
      request.credential.reset();
      std::erase_if(request.headers, [](const auto& h) { return host_bound_header(h.first); });
    }
    if (request.credential && policy.credential_to && !policy.credential_to(url))
      return std::unexpected(policy_error(HttpErrorKind::credential,
          fmt::format("a stored credential is sent over https only (or to a loopback host), not to {}://{}", url.scheme, url.host)));

    std::string body;
    auto sent = TRY(send_hop(request, policy, body));
    if (!sent.redirect) {
      FetchResponse response;
      response.status = sent.response.status;
      response.headers = std::move(sent.response.headers);
      response.body = std::move(body);
      response.redirect_url = std::move(sent.response.redirect_url);
      response.url = std::move(request.url);
      return response;
    }

    // With a limit of 3, hops 0 to 2 may redirect and hop 3 may not, so at most four requests go
    // out. A limit of 0 refuses the first redirect.
    if (hop >= *policy.max_redirects)
      return std::unexpected(policy_error(HttpErrorKind::redirects, fmt::format("more than {} redirects", *policy.max_redirects)));
    auto next = url_resolve(url, *header_value(sent.response.headers, "location"));
    if (!next) return std::unexpected(policy_error(HttpErrorKind::bad_redirect, "bad redirect location: " + next.error().message));
    const long status = sent.response.status;
    // These cases go on without a body, as GET unless the method was HEAD. Others, such as 307,
    // repeat the method and body, which a body_source cannot supply twice.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.clear();
      request.body_source = {};
      request.body_length = 0;
    } else if (request.body_source) {
      return std::unexpected(policy_error(HttpErrorKind::bad_redirect, "a streamed body is not sent twice"));
    }
    // `url` refers to request.url, so this assignment has to follow its last use in the pass.
    request.url = std::move(*next);
  }
}

void route_through_gateway(HttpClientConfig& config, std::optional<std::uint16_t> gateway_port) {
  // No port, or port 0, leaves the config as it was, including any proxy already set.
  if (!gateway_port || *gateway_port == 0) return;
  config.proxy = gateway_proxy_url(*gateway_port, true);
  config.no_proxy = std::string(kNoProxyHosts);
}

}  // namespace novra::net
