#include "novra-cloud/cloud_endpoint.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"

namespace novra::cloud {

CloudEndpoint cloud_endpoint_from(const CloudEndpointSettings& settings, const CloudEndpoint& built_in) {
  auto blank = [](const std::optional<std::string>& v) { return !v || core::unicode_trim(*v).empty(); };
  if (blank(settings.cloudUrl) || blank(settings.cloudPublishableKey))
    return CloudEndpoint{core::trim_trailing_slashes(built_in.base_url), built_in.publishable_key};
  return CloudEndpoint{core::trim_trailing_slashes(*settings.cloudUrl),
                       std::string(core::unicode_trim(*settings.cloudPublishableKey))};
}

}  // namespace novra::cloud
