/*
 * Builds and sends the HTTP requests of the cloud session and keeps its tokens current. An
 * authenticated call goes through cloud_send_authorized, which takes a token from
 * cloud_access_token, sends with cloud_send and turns to cloud_force_refresh on a 401. Both token
 * functions end in cloud_refresh_tokens, which writes the outcome back to the CloudContext, so
 * they hold the refresh lock from reading the session until its successor is stored. Failures
 * travel up as core::ApiError through TRY, while a status outside 2xx is still a reply for
 * cloud_send's callers to judge.
 */
#include "novra-cloud/cloud_requests.hpp"

#include <fmt/format.h>

#include "novra-core/json_write.hpp"
#include "novra-cloud/auth_response.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::cloud {

// A status that does not fit 16 bits becomes 0, which no 2xx or 4xx test matches, so callers treat
// it as a failure instead of a wrapped number: 65736 would otherwise turn into 200.
std::uint16_t reply_status(const HttpResponse& response) {
  return response.status < 0 || response.status > 0xFFFF ? 0 : static_cast<std::uint16_t>(response.status);
}

CloudReply cloud_read_response(HttpResponse response) {
  return CloudReply{reply_status(response), std::move(response.body)};
}

HttpRequest cloud_request(std::string method, std::string url, const CloudEndpoint& endpoint,
                          std::optional<std::string_view> bearer) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("apikey", endpoint.publishable_key);
  if (bearer) r.headers.emplace_back("authorization", fmt::format("Bearer {}", *bearer));
  return r;
}

// Appends the header without looking for an earlier one, so call it once per request.
void set_json_body(HttpRequest& request, std::string body) {
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
}

std::string compact_json(const nlohmann::json& value) {
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(value);
  auto text = std::move(w).finish();
  // Values built by the program from valid texts always serialise.
  return text ? *text : value.dump();
}

std::expected<HttpResponse, core::ApiError> cloud_send(const HttpClient& client, const HttpRequest& request,
                                                       std::string_view context) {
  // Works on a copy because the request is const and its on_response has to be wrapped. The
  // caller's own callback still runs, and its answer decides whether the transfer goes on.
  HttpRequest watched = request;
  std::optional<HttpResponse> head;
  watched.on_response = [&](long status, const HttpHeaders& headers) {
    head = HttpResponse{status, headers, ""};
    return request.on_response ? request.on_response(status, headers) : true;
  };
  auto reply = client.send(watched);
  if (reply) return std::move(*reply);
  // A refusal whose body broke off is still that refusal, read as empty. A
  // success whose body broke off is not a success: its result is lost.
  if (head && (head->status < 200 || head->status > 299)) return std::move(*head);
  return std::unexpected(cloud_network_error(context, reply.error().message));
}

// build can run twice, so it must return a complete request each time and not move anything out of
// what it captured. A failed refresh replaces the 401 as the result.
std::expected<HttpResponse, core::ApiError> cloud_send_authorized(
    CloudContext& cloud, const HttpClient& client, const std::function<HttpRequest(const std::string&)>& build,
    std::string_view context) {
  std::string token = TRY(cloud_access_token(cloud));
  HttpResponse first = TRY(cloud_send(client, build(token), context));
  if (first.status != 401) return first;
  std::string fresh = TRY(cloud_force_refresh(cloud));
  return cloud_send(client, build(fresh), context);
}

std::expected<CloudSession, core::ApiError> cloud_refresh_tokens(CloudContext& cloud, const CloudSession& session) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  // No bearer here: the refresh token in the body is what proves the session, and the access token
  // may have expired already.
  HttpRequest request =
      cloud_request("POST", endpoint.base_url + "/auth/v1/token?grant_type=refresh_token", endpoint, std::nullopt);
  set_json_body(request, compact_json(nlohmann::json{{"refresh_token", session.refresh}}));
  CloudReply reply = cloud_read_response(TRY(cloud_send(client, request, "refresh")));

  if (reply.status >= 200 && reply.status <= 299) {
    auto auth = parse_auth_response(cloud, std::move(reply.body));
    if (!auth)
      return std::unexpected(core::api_error_internal(fmt::format("cloud: refresh json: {}", auth.error().text())));
    // The old session goes in along with the reply. The result is stored before it is returned, so
    // a thread waiting for the refresh lock finds the new tokens when it reads the session again.
    CloudSession next = TRY(cloud_session_from_auth(*auth, cloud.now(), session));
    TRY(cloud.store(next));
    return next;
  }
  // 408 and 429 are 4xx codes that say nothing about the token, so like a 5xx they leave the
  // session in place. A 400 signs the user out, a 503 does not.
  if (reply.status >= 400 && reply.status <= 499 && reply.status != 408 && reply.status != 429) {
    // The refresh token is refused: this session is over. A failed entry
    // deletion was logged by store(); the user is signed out either way.
    (void)cloud.store(std::nullopt);
    cloud.notify();
    return std::unexpected(cloud_not_signed_in());
  }
  return std::unexpected(cloud_error_from_response(reply.status, reply.body));
}

std::expected<std::string, core::ApiError> cloud_access_token(CloudContext& cloud) {
  auto copy = cloud.session();
  if (!copy) return std::unexpected(cloud_not_signed_in());
  if (!cloud_session_needs_refresh(*copy, cloud.now())) return copy->access;

  // The first check needs no lock, so calls with a fresh token do not queue. Those that find it
  // due queue here and must read the session again, because the one ahead may have refreshed it or
  // ended it.
  std::lock_guard refreshing(cloud.refresh_lock());
  copy = cloud.session();
  if (!copy) return std::unexpected(cloud_not_signed_in());
  if (!cloud_session_needs_refresh(*copy, cloud.now())) return copy->access;  // refreshed while we waited
  auto next = cloud_refresh_tokens(cloud, *copy);
  if (next) return next->access;
  // A passing failure with the old token still good for a while: use it and
  // let a later call try again.
  if (next.error().retryable.value_or(false) && copy->expiry > cloud.now() + 5) return copy->access;
  return novra::fail(std::move(next).error());
}

std::expected<std::string, core::ApiError> cloud_force_refresh(CloudContext& cloud) {
  std::lock_guard refreshing(cloud.refresh_lock());
  auto copy = cloud.session();
  if (!copy) return std::unexpected(cloud_not_signed_in());
  CloudSession next = TRY(cloud_refresh_tokens(cloud, *copy));
  return next.access;
}

std::expected<CloudReply, core::ApiError> cloud_auth_call_retry(CloudContext& cloud, std::string_view method,
                                                                std::string_view path,
                                                                const std::optional<nlohmann::json>& body) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  std::string url = fmt::format("{}/auth/v1/{}", endpoint.base_url, path);
  std::optional<std::string> body_text;
  // Serialised once, outside build, so that a second send after a 401 carries the same body.
  if (body) body_text = compact_json(*body);
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request(std::string(method), url, endpoint, token);
    if (body_text) set_json_body(r, *body_text);
    return r;
  };
  return cloud_read_response(TRY(cloud_send_authorized(cloud, client, build, path)));
}

std::expected<void, core::ApiError> cloud_sign_out_blocking(CloudContext& cloud) {
  // The session is read before it is cleared, because the logout request needs its access token.
  if (auto session = cloud.session()) {
    CloudEndpoint endpoint = cloud.endpoint();
    if (auto client = cloud.agent_client()) {
      // Best effort: the stored token as it is, even when expired; whatever
      // happens, the local session ends.
      (void)client->send(
          cloud_request("POST", endpoint.base_url + "/auth/v1/logout?scope=local", endpoint, session->access));
    }
  }
  auto cleared = cloud.store(std::nullopt);
  // The slot is empty even when the entry could not be deleted; say so.
  cloud.notify();
  return cleared;
}

}  // namespace novra::cloud
