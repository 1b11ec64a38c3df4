/*
 * Builds an OutgoingRequest from a chip's request, has send_following() carry it out and shapes
 * the reply into an HttpFetchResponse. The body is gathered through a BodySink as it arrives and
 * read as text or JSON once complete. Method, client and credential are settled first, so a
 * failure in one of them ends the call before the request goes out.
 */
#include "novra-webint/http_fetch.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/header_text.hpp"
#include "novra-core/text.hpp"
#include "novra-webint/http_auth.hpp"

namespace novra::webint {
namespace {

constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};

}  // namespace

std::expected<HttpFetchResponse, core::ApiError> http_fetch_run(const WebEnv& env, const HostCheck& allow_host,
                                                                std::string_view plugin_id, const HttpRequest& request,
                                                                const WebUrl& url) {
  // Case does not matter: "patch" passes as PATCH, while HEAD is refused.
  std::string method = core::ascii_upper(request.method.value_or("GET"));
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    return std::unexpected(core::api_error_invalid_argument("unsupported method " + method));
  auto client = TRY(env.client());

  OutgoingRequest out;
  out.method = method;
  out.url = url;
  out.url.text = request.url;
  for (const auto& [name, value] : request.headers) out.headers.emplace_back(name, value);
  if (request.auth) {
    auto value = TRY(http_auth_header(*env.credentials, *env.tokens, plugin_id, *request.auth));
    out.credential.emplace(request.auth->header.value_or(std::string(kDefaultAuthHeader)), std::move(value));
  }
  out.body = request.body;

  std::string body;
  BodySink sink;
  // Holds `body` by reference, so `body` must outlive the transfer.
  sink.chunk = [&body](std::string_view bytes) -> std::expected<void, core::ApiError> {
    body.append(bytes);
    return {};
  };
  auto reply = TRY(send_following(client, allow_host, std::move(out), sink, kFetchBodyCap));

  HttpFetchResponse response;
  response.status = static_cast<std::uint16_t>(reply.status);
  // Names differing only in case share one entry, and the last printable value stays: of two
  // Set-Cookie headers, the second.
  for (const auto& [name, value] : reply.headers)
    if (core::header_value_printable(value)) response.headers.insert_or_assign(core::ascii_lower(name), value);
  std::string text = core::utf8_lossy(body);
  if (!request.json) {
    response.body = std::move(text);
    return response;
  }
  // The status plays no part: a 404 with a JSON body is returned as a reply, while a 502 with an
  // HTML page fails here.
  auto parsed = core::json::read_text(std::move(text), core::json::read_free_value);
  if (!parsed) return std::unexpected(core::api_error_internal("response is not valid json: " + parsed.error().text()));
  response.body = std::move(*parsed);
  return response;
}

}  // namespace novra::webint
