#pragma once
// Deployment's state as the application holds it: linked to the team-server
// session, the application's HTTP clients, its windows and its log.
#include <expected>
#include <memory>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::deploy {

// Fills the state's links to the application; the handle outlives the state.
void deploy_state_wire(novra::deploy::DeployState& state, AppHandle& app);
// The managed state; internal when there is none.
[[nodiscard]] std::expected<std::shared_ptr<novra::deploy::DeployState>, core::ApiError> deploy_state_of(
    const AppHandle& app);

}  // namespace novra::app::deploy
