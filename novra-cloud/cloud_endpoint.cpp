#include "novra-cloud/cloud_endpoint.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-net/url.hpp"

namespace novra::cloud {

CloudEndpoint cloud_endpoint_from(const CloudEndpointSettings& settings, const CloudEndpoint& built_in) {
  auto blank = [](const std::optional<std::string>& v) { return !v || core::unicode_trim(*v).empty(); };
  if (blank(settings.cloudUrl) || blank(settings.cloudPublishableKey))
    return CloudEndpoint{core::trim_trailing_slashes(built_in.base_url), built_in.publishable_key};
  return CloudEndpoint{core::trim_trailing_slashes(*settings.cloudUrl),
                       std::string(core::unicode_trim(*settings.cloudPublishableKey))};
}

std::optional<core::ApiError> cloud_endpoint_unconfigured(const CloudEndpoint& endpoint) {
  auto url = net::url_parse(endpoint.base_url, net::UrlSchemes::known);
  if (!url) return std::nullopt;  // the request reports what is wrong with it
  std::string host = core::ascii_lower(url->host);
  while (host.ends_with('.')) host.pop_back();
  if (host != "invalid" && !host.ends_with(".invalid")) return std::nullopt;
  return core::api_error_invalid_state(
      "cloud:not_configured: this build has no Novra Cloud configured. Set cloudUrl and cloudPublishableKey in "
      "settings.json in the data folder to your cloud's address and publishable key, then try again");
}

}  // namespace novra::cloud
