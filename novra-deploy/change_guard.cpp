#include "novra-deploy/change_guard.hpp"

namespace novra::deploy {

std::expected<DeployChangeGuard, core::ApiError> DeployChangeGuard::take(std::atomic<bool>& running) {
  if (running.exchange(true))
    return std::unexpected(core::api_error_busy("Another server change is still running.", std::nullopt));
  return DeployChangeGuard(running);
}

DeployChangeGuard::~DeployChangeGuard() {
  if (running_) running_->store(false);
}

}  // namespace novra::deploy
