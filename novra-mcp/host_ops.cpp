/*
 * Collects facts about the running application from the host, the config and, for the image tag,
 * the team server itself. mcp_app_info reads what is already at hand, while mcp_studio_facts also
 * sends an HTTP request and blocks its caller until that ends.
 */
#include "novra-mcp/host_ops.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-mcp/app_bridge.hpp"
#include "novra-plugins/registry.hpp"

namespace novra::mcp {

namespace {

// Bounds the health request, so a team server that does not answer delays the caller by about this
// long.
constexpr std::uint64_t kHealthTimeoutSecs = 5;

}  // namespace

McpAppInfo mcp_app_info(McpContext& ctx) {
  McpAppInfo info;
  if (auto team = ctx.host.team_session()) info.serverUrl = team->base_url;
  if (ctx.host.cloud_user()) info.cloudUrl = ctx.host.cloud_url();
  info.version = std::string(app_version());
  info.buildType = std::string(kBuildType);
  info.engineApi = ctx.config.engine_api;
  return info;
}

std::optional<std::string> image_tag_from(const std::string& body) {
  try {
    auto v = nlohmann::json::parse(body);
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("imageTag");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json mcp_studio_facts(McpContext& ctx) {
  // Stays null without a team session, on a failed request or when the body has no string
  // imageTag; the other facts are still reported.
  nlohmann::json tag = nullptr;
  if (auto team = ctx.host.team_session()) {
    if (auto client = ctx.host.http_client(kHealthTimeoutSecs)) {
      net::HttpRequest request;
      // The base is kept as stored, and one ending in "/" would otherwise give "//v1/health".
      request.url = core::trim_trailing_slashes(team->base_url) + "/v1/health";
      if (auto reply = client->send(request))
        if (auto found = image_tag_from(reply->body)) tag = *found;
    }
  }
  return nlohmann::json{{"chips", mcp_chip_list(ctx.host)},
                        {"devPluginMode", plugins::plugin_dev_mode()},
                        {"discoveryFile", ctx.config.discovery_file.string()},
                        {"imageTag", std::move(tag)}};
}

}  // namespace novra::mcp
