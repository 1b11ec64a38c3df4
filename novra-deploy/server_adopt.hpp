#pragma once
// Bringing a server container started by hand under the managed compose
// project: same image, data folder, port and settings; the old container is
// set aside and removed only once the managed one answers, put back otherwise.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"

namespace novra::deploy {

// 1 to 128 bytes of ASCII letters, digits, "_", "." and "-".
bool deploy_container_name_valid(std::string_view name);

// Blocks for the whole change; the answer is the adopted tag (empty when the
// host named none).
[[nodiscard]] std::expected<std::string, core::ApiError> deploy_adopt_task(const DeployState& deploy, std::string_view id,
                                                                           const std::string& container);

}  // namespace novra::deploy
