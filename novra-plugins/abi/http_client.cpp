/*
 * Turns a plug-in's request into a fetch under a policy and maps the outcome to a response or an
 * error text. Method, headers and URL are checked first, so a malformed request fails before the
 * fetch starts. The host grant is applied later, through the policy's callback, because a redirect
 * can lead to a host the request never named.
 */
#include "novra-plugins/abi/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "novra-caps/gate.hpp"
#include "novra-core/text.hpp"

namespace novra::plugins::abi {
namespace {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool has_line_break(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would end
  // before it and match only CR and LF.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

PluginError failed(std::string_view why) { return PluginError{fmt::format("HTTP request failed: {}", why)}; }

PluginError answer_of(const net::HttpError& e, const HttpLimits& limits) {
  switch (e.kind) {
    // Passed on without a prefix, so the refusal text built in allow_host reaches the plug-in
    // unchanged.
    case net::HttpErrorKind::refused: return PluginError{e.refusal->message};
    case net::HttpErrorKind::scheme: return PluginError{fmt::format("HTTP request refused: scheme '{}' is not allowed", e.message)};
    case net::HttpErrorKind::too_large:
      return PluginError{fmt::format("HTTP response body is larger than {} bytes", limits.max_body_bytes)};
    case net::HttpErrorKind::timeout: return failed("time limit exceeded");
    default: return failed(e.message);
  }
}

}  // namespace

std::expected<HttpResponse, PluginError> http_fetch(const HttpRequest& request, const HttpAccess& access,
                                                    const HttpLimits& limits) {
  std::string method = core::ascii_upper(request.method.empty() ? std::string("GET") : request.method);
  if (!is_token(method)) return std::unexpected(PluginError{fmt::format("HTTP request refused: '{}' is not a method", method)});
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would end the header line early, and the rest would be taken for
    // another header or the body.
    if (!is_token(name) || has_line_break(value))
      return std::unexpected(PluginError{fmt::format("HTTP request refused: header '{}' is malformed", name)});
  }
  auto url = net::url_parse(request.url);
  if (!url) return std::unexpected(PluginError{fmt::format("HTTP request refused: '{}' is not a valid URL", request.url)});

  net::FetchRequest out;
  out.method = std::move(method);
  out.url = std::move(*url);
  out.headers = request.headers;
  out.body = request.body;

  net::FetchPolicy policy;
  policy.max_redirects = limits.max_redirects;
  // The grant of a chip's back end is its allow-list; a host off it gets the
  // gate's own refusal, as the chip's page does.
  policy.allow_host = [&access](const net::Url& hop) -> std::expected<void, core::ApiError> {
    if (access.allow.allows(hop.host)) return {};
    return std::unexpected(caps::error_not_declared(access.chip_id, "http:" + hop.host));
  };
  policy.max_body_bytes = limits.max_body_bytes;
  policy.deadline = limits.deadline;
  policy.transport.total_timeout = std::chrono::hours(24);  // the deadline bounds every hop
  policy.transport.protocols = "http,https";
  net::route_through_gateway(policy.transport, access.gateway_port ? access.gateway_port() : std::nullopt);

  auto fetched = net::fetch(std::move(out), policy);
  if (!fetched) return std::unexpected(answer_of(fetched.error(), limits));
  HttpResponse response;
  response.status = fetched->status;
  // Lower-case names let http_headers() find repeats by exact comparison: "Vary" and "vary" end up
  // as one key.
  for (auto& [name, value] : fetched->headers) response.headers.emplace_back(core::ascii_lower(name), std::move(value));
  response.body = std::move(fetched->body);
  response.url = std::move(fetched->url.text);
  return response;
}

}  // namespace novra::plugins::abi
