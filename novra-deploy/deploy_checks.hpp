#pragma once
// The tests a server command makes before it acts, each made afresh:
// the signed-in team-server user is an admin (GET <server>/v1/me answers
// {"role":"admin"}), the target is in the list, and the SSH key exists.
#include <expected>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/deploy_target.hpp"
#include "novra-deploy/ssh_target.hpp"

namespace novra::deploy {

// Blocks for the request (10 s at most).
[[nodiscard]] std::expected<void, core::ApiError> deploy_admin_check(const DeployState& deploy);
[[nodiscard]] std::expected<DeployTarget, core::ApiError> deploy_target_find(const DeployState& deploy,
                                                                          std::string_view id);
[[nodiscard]] std::expected<SshTarget, core::ApiError> deploy_key_required(const DeployTarget& target);

}  // namespace novra::deploy
