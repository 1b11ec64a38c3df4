/*
 * Sends one named database function call to the backend and turns the reply into JSON or an error.
 * The name is checked first, then a request builder goes to cloud_send_authorized, which supplies
 * the access token. The reply is split three ways: a status outside 200-299 becomes an error, a
 * blank body becomes null, and other text is parsed as JSON.
 */
#include "novra-cloud/rpc_call.hpp"

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/rpc_allow_list.hpp"

namespace novra::cloud {

std::expected<void, core::ApiError> cloud_rpc_check_name(std::string_view name) {
  if (cloud_rpc_allowed(name)) return {};
  return std::unexpected(core::api_error_permission_denied(fmt::format("cloud: `{}` is not an allowed Novra Cloud call", name)));
}

std::expected<nlohmann::json, core::ApiError> cloud_rpc_args(const std::optional<nlohmann::json>& args) {
  if (!args || args->is_null()) return nlohmann::json::object();
  if (!args->is_object())
    return std::unexpected(core::api_error_invalid_argument("cloud: rpc args must be an object"));
  return *args;
}

std::expected<nlohmann::json, core::ApiError> cloud_rpc_call(CloudContext& cloud, std::string_view name,
                                                             const nlohmann::json& args) {
  // Checked again here: direct callers get the same protection as the command.
  TRY(cloud_rpc_check_name(name));
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  std::string url = fmt::format("{}/rest/v1/rpc/{}", endpoint.base_url, name);
  std::string body = compact_json(args);
  // url and body are prepared once outside the builder, so a repeated send with a new token
  // carries the same bytes.
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request("POST", url, endpoint, token);
    set_json_body(r, body);
    return r;
  };
  HttpResponse reply = TRY(cloud_send_authorized(cloud, client, build, name));

  // Read before the next line moves from the reply; its headers cannot be relied on afterwards.
  std::optional<std::string> retry_after = usable_retry_after(reply.header("retry-after"));
  CloudReply read = cloud_read_response(std::move(reply));
  if (read.status < 200 || read.status > 299) {
    std::optional<std::string_view> hint;
    if (retry_after) hint = *retry_after;
    return std::unexpected(pg_error_from_response(read.status, read.body, hint));
  }
  // A function without a result may send no text, and empty text is not valid JSON, so this case
  // must come before the parser.
  if (core::unicode_trim(read.body).empty()) return nlohmann::json(nullptr);
  auto value = core::json::read_text(std::string(core::unicode_trim(read.body)), core::json::read_free_value);
  if (!value)
    return std::unexpected(core::api_error_internal(fmt::format("cloud: {} json: {}", name, value.error().text())));
  return std::move(*value);
}

}  // namespace novra::cloud
