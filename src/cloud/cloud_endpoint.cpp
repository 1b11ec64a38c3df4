#include "src/cloud/cloud_endpoint.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"

namespace novra::app::cloud {

static_assert(kDefaultCloudUrl.size() == 40);
static_assert(kDefaultCloudPublishableKey.size() == 46);

CloudEndpoint cloud_endpoint_from(const CloudEndpointSettings& settings) {
  auto blank = [](const std::optional<std::string>& v) { return !v || core::unicode_trim(*v).empty(); };
  if (blank(settings.cloudUrl) || blank(settings.cloudPublishableKey))
    return CloudEndpoint{core::trim_trailing_slashes(kDefaultCloudUrl), std::string(kDefaultCloudPublishableKey)};
  return CloudEndpoint{core::trim_trailing_slashes(*settings.cloudUrl),
                       std::string(core::unicode_trim(*settings.cloudPublishableKey))};
}

}  // namespace novra::app::cloud
