/*
 * Asks a team server's health endpoint for its image tag and reduces every kind of failure to an
 * empty result.
 */
#include "src/deploy/deploy_health.hpp"

#include "novra-core/json_document.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::deploy {
namespace json = core::json;

std::optional<std::string> deploy_health_get(std::string_view server_url) {
  auto client = http_client_timeout(5);
  if (!client) return std::nullopt;
  HttpRequest request;
  // The path is appended as it is, so server_url should come without a trailing slash.
  request.url = std::string(server_url) + "/v1/health";
  auto reply = client->send(request);
  if (!reply || (reply->status >= 400 && reply->status <= 599)) return std::nullopt;
  auto doc = json::parse(reply->body);
  if (!doc || doc->root().kind() != json::Kind::Object) return std::nullopt;
  // The first imageTag decides: {"imageTag":"v2"} gives v2, while {"imageTag":7} gives none
  // without looking further.
  for (json::ValueRef v : doc->root().children())
    if (v.key() == "imageTag") {
      if (v.kind() != json::Kind::String) return std::nullopt;
      return std::string(v.as_string());
    }
  return std::nullopt;
}

}  // namespace novra::app::deploy
