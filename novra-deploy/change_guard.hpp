#pragma once
// One server change (update, adopt, switch back) at a time in the whole
// program. The task that takes the flag owns the change until its guard ends,
// on every way out.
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
  [[nodiscard]] static std::expected<DeployChangeGuard, core::ApiError> take();
  ~DeployChangeGuard();
  DeployChangeGuard(DeployChangeGuard&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  DeployChangeGuard& operator=(DeployChangeGuard&&) = delete;
  DeployChangeGuard(const DeployChangeGuard&) = delete;

  static bool running();

 private:
  DeployChangeGuard() : owns_(true) {}
  bool owns_;
};

}  // namespace novra::deploy
