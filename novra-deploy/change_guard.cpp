#include "novra-deploy/change_guard.hpp"

#include <utility>

namespace novra::deploy {
namespace {

std::atomic<bool>& change_running() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

std::expected<DeployChangeGuard, core::ApiError> DeployChangeGuard::take() {
  if (change_running().exchange(true))
    return std::unexpected(core::api_error_busy("Another server change is still running.", std::nullopt));
  return DeployChangeGuard();
}

DeployChangeGuard::~DeployChangeGuard() {
  if (owns_) change_running().exchange(false);
}

bool DeployChangeGuard::running() { return change_running().load(); }

}  // namespace novra::deploy
