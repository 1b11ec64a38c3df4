#pragma once
// Switching a managed server back to the tag that ran before the last change.
// The two tags trade places, so a second switch back returns to the newer
// one; the databases stay as they are and a silent server is not undone.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"

namespace novra::deploy {

// Blocks for the whole change; the answer is the previous tag, which now runs.
[[nodiscard]] std::expected<std::string, core::ApiError> deploy_rollback_task(const DeployState& deploy,
                                                                              std::string_view id);

}  // namespace novra::deploy
