#pragma once
// Requests to the cloud backend: every one carries `apikey`; those made for
// the signed-in user add a bearer token. Authenticated calls follow one rule
// on HTTP 401: drop the reply, force one token refresh, send once more, and
// let the second reply stand whatever it is.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-net/http_client.hpp"

namespace novra::cloud {

struct CloudReply {
  std::uint16_t status = 0;
  std::string body;
};

std::uint16_t reply_status(const HttpResponse& response);
// Status and body text of a reply read whole.
CloudReply cloud_read_response(HttpResponse response);

HttpRequest cloud_request(std::string method, std::string url, const CloudEndpoint& endpoint,
                          std::optional<std::string_view> bearer);
void set_json_body(HttpRequest& request, std::string body);
std::string compact_json(const nlohmann::json& value);

// One send; no reply becomes cloud_network_error with `context`, and so does
// a 2xx reply whose body breaks off. A non-2xx reply whose body breaks off is
// answered with its status and an empty body.
[[nodiscard]] std::expected<HttpResponse, core::ApiError> cloud_send(const HttpClient& client, const HttpRequest& request,
                                                       std::string_view context);

// Takes the access token, sends `build(token)`, and on 401 forces a refresh
// and sends `build(new token)` once more.
[[nodiscard]] std::expected<HttpResponse, core::ApiError> cloud_send_authorized(
    CloudContext& cloud, const HttpClient& client, const std::function<HttpRequest(const std::string&)>& build,
    std::string_view context);

// The access token to send; refreshes first when it is due.
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_access_token(CloudContext& cloud);
// Refreshes whatever the expiry (after a 401) and answers the new token.
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_force_refresh(CloudContext& cloud);
// One refresh request for `session`; the caller holds the refresh lock. The
// next session is stored (not announced); a refused refresh signs out and
// announces it.
[[nodiscard]] std::expected<CloudSession, core::ApiError> cloud_refresh_tokens(CloudContext& cloud, const CloudSession& session);

// An authenticated call of the authentication service at
// "<base>/auth/v1/<path>"; non-2xx statuses are results for the caller.
[[nodiscard]] std::expected<CloudReply, core::ApiError> cloud_auth_call_retry(CloudContext& cloud, std::string_view method,
                                                                std::string_view path,
                                                                const std::optional<nlohmann::json>& body);

// Best-effort sign-out at the server, then the session cleared and announced.
[[nodiscard]] std::expected<void, core::ApiError> cloud_sign_out_blocking(CloudContext& cloud);

}  // namespace novra::cloud
