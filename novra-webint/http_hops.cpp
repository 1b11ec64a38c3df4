/*
 * Puts a chip's request and its BodySink into the form novra::net::fetch() takes and words a
 * failure for the web commands. Redirects and limits are stated in a FetchPolicy and left to
 * fetch(); answer_of() then turns its HttpError into an ApiError.
 */
#include "novra-webint/http_hops.hpp"

#include <fmt/format.h>

#include "novra-net/fetch.hpp"

namespace novra::webint {
namespace {

using novra::net::HttpErrorKind;

core::ApiError send_error(std::string_view message) { return core::api_error_internal(fmt::format("http send: {}", message)); }

// `refusal` must be set for the refused and stopped kinds, whose own error is returned unchanged.
// Kinds without a case depend on whether the head had arrived: the same failure gives "http send:
// ..." before it and "http body: ..." after it, unless sink.broken words the latter.
core::ApiError answer_of(const HttpError& e, std::uint64_t cap, const BodySink& sink) {
  switch (e.kind) {
    case HttpErrorKind::refused:
    case HttpErrorKind::stopped: return *e.refusal;
    case HttpErrorKind::credential: return core::api_error_permission_denied(e.message);
    case HttpErrorKind::scheme: return send_error(fmt::format("the '{}' scheme is not requested, only http and https", e.message));
    case HttpErrorKind::too_large:
      return core::api_error_invalid_argument(fmt::format("response body {} bytes exceeds the {}-byte cap", e.size, cap));
    default: break;
  }
  if (e.after_head && sink.broken) return sink.broken(e.message);
  if (e.after_head) return core::api_error_internal(fmt::format("http body: {}", e.message));
  return send_error(e.message);
}

}  // namespace

std::expected<FinalResponse, core::ApiError> send_following(const HttpClient& client, const HostCheck& allow_host,
                                                            OutgoingRequest request, const BodySink& sink,
                                                            std::optional<std::uint64_t> max_body_bytes) {
  novra::net::FetchRequest out;
  out.method = std::move(request.method);
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  if (request.body) out.body = std::move(*request.body);
  out.credential = std::move(request.credential);
  out.on_head = sink.head;
  out.on_body = sink.chunk;

  novra::net::FetchPolicy policy;
  policy.max_redirects = kMaxRedirects;
  // The capture by reference holds because the policy does not outlive this call. An unset check
  // is not wrapped, as calling it would throw.
  if (allow_host) policy.allow_host = [&allow_host](const WebUrl& hop) { return allow_host(hop.host); };
  policy.max_body_bytes = max_body_bytes;
  policy.transport = client.config();  // its time-outs and the VPN route the builder chose

  auto reply = novra::net::fetch(std::move(out), policy);
  if (!reply) return std::unexpected(answer_of(reply.error(), max_body_bytes.value_or(0), sink));
  return FinalResponse{reply->status, std::move(reply->headers), std::move(reply->url)};
}

}  // namespace novra::webint
