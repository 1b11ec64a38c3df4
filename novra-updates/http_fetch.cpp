/*
 * Runs one GET and returns the collected body, or an error text fit to show. The two request
 * callbacks and the function share locals by reference: the head callback checks the status and
 * stores the announced length, which the body callback then passes on with each chunk. A refusal
 * by a callback or by the host check ends the transfer, and its message comes back through the
 * switch at the end.
 */
#include "novra-updates/http_fetch.hpp"

#include <string_view>

#include "novra-core/text.hpp"
#include "novra-net/fetch.hpp"

namespace novra::updates {
namespace {

std::optional<std::uint64_t> content_length(std::string_view value) {
  value = core::unicode_trim(value);
  // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 still fits in
  // 64 bits, while some twenty-digit numbers do not.
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    // Signs, inner blanks and lists such as "12, 12" make the length unknown, not an error.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::uint64_t> announced_length(const net::HttpHeaders& headers) {
  // The first matching header decides: if its value is malformed, later ones are not tried.
  for (const auto& [name, value] : headers)
    if (core::ascii_lower(name) == "content-length") return content_length(value);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, UpdateError> http_fetch(const std::string& url, const FetchOptions& options) {
  auto target = net::url_parse(url, net::UrlSchemes::known);
  if (!target) return std::unexpected(UpdateError{target.error().message});
  // Read before target is moved into the request below, where its scheme would be lost.
  const bool secure = target->scheme == "https";

  net::FetchRequest request;
  request.url = std::move(*target);
  if (!options.accept.empty()) request.headers.emplace_back("Accept", options.accept);
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string body;
  request.on_head = [&](long s, const net::HttpHeaders& headers) -> std::expected<void, core::ApiError> {
    status = s;
    // An unsuccessful status: the body is not wanted.
    if (s < 200 || s > 299) return std::unexpected(core::api_error_internal("the server answered " + std::to_string(s)));
    total = announced_length(headers);
    return {};
  };
  request.on_body = [&](std::string_view bytes) -> std::expected<void, core::ApiError> {
    body.append(bytes);
    if (options.on_chunk) options.on_chunk(bytes.size(), total);
    return {};
  };

  net::FetchPolicy policy;
  policy.allow_host = [secure](const net::Url& hop) -> std::expected<void, core::ApiError> {
    // Holds for each hop it is asked about. A transfer begun on http passes here with either
    // scheme, so an upgrade to https is allowed.
    if (secure && hop.scheme != "https")
      return std::unexpected(core::api_error_permission_denied("refused the redirect to " + hop.text +
                                                               ": a transfer begun over https stays on https"));
    return {};
  };
  policy.transport.connect_timeout = std::chrono::seconds(20);
  policy.transport.total_timeout = options.timeout;  // zero: none
  policy.transport.low_speed_bytes = 1024;
  policy.transport.low_speed_time = std::chrono::seconds(60);
  policy.transport.user_agent = "Novra-updater";
  policy.transport.protocols = "http,https";
  if (!options.ca_file.empty()) policy.transport.ca_file = options.ca_file;
  // A point in time fixed once, before the fetch starts.
  if (options.timeout.count() > 0) policy.deadline = std::chrono::steady_clock::now() + options.timeout;

  auto fetched = net::fetch(std::move(request), policy);
  if (fetched) {
    if (fetched->status < 200 || fetched->status > 299)
      return std::unexpected(UpdateError{"the server answered " + std::to_string(fetched->status)});
    return body;
  }
  // A refusal keeps its own wording, so a 404 turned away in on_head reads "the server answered
  // 404" here too.
  const net::HttpError& e = fetched.error();
  switch (e.kind) {
    case net::HttpErrorKind::refused:
    case net::HttpErrorKind::stopped: return std::unexpected(UpdateError{e.refusal->message});
    case net::HttpErrorKind::untrusted_certificate:
      return std::unexpected(UpdateError{"the server's certificate is not trusted: " + e.message});
    case net::HttpErrorKind::bad_ca_file:
      return std::unexpected(UpdateError{"cannot use the CA file " + options.ca_file + ": " + e.message});
    default: return std::unexpected(UpdateError{e.message});
  }
}

}  // namespace novra::updates
