#pragma once
// One server change (update, adopt, switch back) at a time. The deploy
// state holds the flag; the task that takes it owns the change until its
// guard ends, on every way out.
#include <atomic>
#include <expected>
#include <optional>
#include <utility>

#include "novra-core/api_error.hpp"

namespace novra::deploy {

class DeployChangeGuard {
 public:
  // The guard when no change runs; busy "Another server change is still
  // running." (no retryable field) otherwise.
  [[nodiscard]] static std::expected<DeployChangeGuard, core::ApiError> take(std::atomic<bool>& running);
  ~DeployChangeGuard();
  DeployChangeGuard(DeployChangeGuard&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}
  DeployChangeGuard& operator=(DeployChangeGuard&&) = delete;
  DeployChangeGuard(const DeployChangeGuard&) = delete;

 private:
  explicit DeployChangeGuard(std::atomic<bool>& running) : running_(&running) {}
  std::atomic<bool>* running_;
};

}  // namespace novra::deploy
