#include "src/cloud/cloud_endpoint.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "src/app/build_constants.hpp"

namespace novra::app::cloud {

CloudEndpoint cloud_endpoint_from(const CloudEndpointSettings& settings) {
  auto blank = [](const std::optional<std::string>& v) { return !v || core::unicode_trim(*v).empty(); };
  if (blank(settings.cloudUrl) || blank(settings.cloudPublishableKey))
    return CloudEndpoint{core::trim_trailing_slashes(cloud_url()), std::string(cloud_publishable_key())};
  return CloudEndpoint{core::trim_trailing_slashes(*settings.cloudUrl),
                       std::string(core::unicode_trim(*settings.cloudPublishableKey))};
}

}  // namespace novra::app::cloud
