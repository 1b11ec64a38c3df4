/*
 * Posts a form to a token endpoint and reads the reply as a TokenResponse. The URL is parsed and
 * its transport checked before a request is built, so a grant is not sent to an unsuitable
 * address. Failures come back as WebintError texts that tell the steps apart.
 */
#include "novra-webint/token_post.hpp"

#include <fmt/format.h>

#include "novra-core/percent_coding.hpp"
#include "novra-webint/web_url.hpp"

namespace novra::webint {

using novra::net::HttpRequest;

// The pairs ("a", "x y") and ("b", "+") give "a=x%20y&b=%2B"; an empty form gives an empty body.
std::string form_urlencode(const novra::caps::FormPairs& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    out += core::percent_encode(name) + "=" + core::percent_encode(value);
  }
  return out;
}

std::expected<novra::caps::TokenResponse, WebintError> oauth_token_post(const HttpClient& client,
                                                                        const std::string& token_url,
                                                                        const novra::caps::FormPairs& form) {
  auto url = web_url_parse(token_url);
  if (!url) return std::unexpected(WebintError{"bad token url: " + url.error().text});
  if (!credential_transport_ok(*url)) return std::unexpected(WebintError{"the token endpoint is neither https nor loopback"});
  HttpRequest request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = form_urlencode(form);
  request.follow_redirects = false;
  long refused = 0;
  // Returning false gives up the transfer before the body is read, and the status is kept for the
  // message.
  request.on_response = [&refused](long status, const HttpHeaders&) {
    if (status < 400 || status > 599) return true;
    refused = status;
    return false;
  };
  auto reply = client.send(request);
  // Tested before reply, because a transfer given up by the callback can also look like a failed
  // send, and the status says more.
  if (refused) return std::unexpected(WebintError{fmt::format("token endpoint answered {}", refused)});
  if (!reply) return std::unexpected(WebintError{"send: " + reply.error().message});
  auto token = novra::caps::token_response_parse(std::move(reply->body));
  if (!token) return std::unexpected(WebintError{"read: " + token.error().text()});
  return std::move(*token);
}

}  // namespace novra::webint
