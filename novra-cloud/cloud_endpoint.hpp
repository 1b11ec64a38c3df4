#pragma once
// Where the cloud backend is: its base address (never ending in "/") and its
// publishable key, worked out afresh for every operation from the settings
// `cloudUrl` and `cloudPublishableKey`. Both settings must be set and
// non-blank to be used; otherwise both built-in defaults (the build's
// constants, as get_host_config reports them) apply, never a mix.
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::cloud {

struct CloudEndpoint {
  std::string base_url;
  std::string publishable_key;
};

// The two settings as copied under the settings lock.
struct CloudEndpointSettings {
  std::optional<std::string> cloudUrl;
  std::optional<std::string> cloudPublishableKey;
};

// `built_in`: the build's address and key.
CloudEndpoint cloud_endpoint_from(const CloudEndpointSettings& settings, const CloudEndpoint& built_in);

// A build whose cloud is left at its placeholder (a host under the reserved
// ".invalid" domain, which no resolver answers) has no cloud to sign in to:
// the refusal says so and how to name one, instead of a resolver's error.
[[nodiscard]] std::optional<core::ApiError> cloud_endpoint_unconfigured(const CloudEndpoint& endpoint);

}  // namespace novra::cloud
