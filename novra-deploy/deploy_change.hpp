#pragma once
// What the three server changes (update, adopt, switch back) share: the tests
// and the one-change flag in their order, the context a change works in, the
// report of its outcome, and the reads it makes of the host and its server.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "platform/clock.hpp"
#include "novra-deploy/deploy_progress.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/deploy_status.hpp"
#include "novra-deploy/deploy_target.hpp"
#include "novra-deploy/ssh_target.hpp"

namespace novra::deploy {

struct DeployContext {
  const DeployState& deploy;
  DeployTarget target;
  SshTarget ssh;
  const platform::Clock& clock;  // what the health waits read

  // A "server-deploy-progress" event for this target; never fails.
  void emit(std::string_view step, std::string_view message,
            std::optional<UploadProgress> upload = std::nullopt) const;
};

// The body of a change; its answer is the tag that now runs.
using DeployChangeBody = std::function<std::expected<std::string, core::ApiError>(const DeployContext&)>;

// Admin test, target lookup, the one-change flag, key test (each failure is
// the answer, with no event), then the body. An error of the body other than
// "Cancelled." is sent as the step "failed" before the flag is released.
[[nodiscard]] std::expected<std::string, core::ApiError> deploy_change_run(const DeployState& deploy, std::string_view id,
                                                                           const DeployChangeBody& body);

// One "health" event ("Waiting for <tag> to answer"), then the wait for the
// server to report that tag.
bool deploy_wait_for_tag(const DeployContext& ctx, std::string_view tag);

// The status script's answer, read before a change touches anything.
[[nodiscard]] std::expected<DeployStatus, core::ApiError> deploy_status_fetch(const DeployContext& ctx);

}  // namespace novra::deploy
