/*
 * Wraps a server change in its common frame: admin check, target lookup, the change guard, the SSH
 * key and a clock, then the body that does the work. The results are bundled in a DeployContext,
 * which the helpers for progress, health waiting and status reading take as their input.
 */
#include "src/deploy/deploy_change.hpp"

#include "novra-core/try.hpp"
#include "src/deploy/change_guard.hpp"
#include "src/deploy/deploy_checks.hpp"
#include "src/deploy/deploy_confirm.hpp"
#include "src/deploy/deploy_health.hpp"
#include "src/deploy/deploy_state.hpp"
#include "src/deploy/remote_scripts.hpp"

namespace novra::app::deploy {

void DeployContext::emit(std::string_view step, std::string_view message, std::optional<UploadProgress> upload) const {
  deploy_progress_emit(app, target.id, step, message, upload);
}

// Steps that fail before the context exists return their error without a progress event. From the
// body on, a failure is both emitted as "failed" and returned.
std::expected<std::string, core::ApiError> deploy_change_run(const AppHandle& app, std::string_view id,
                                                             const DeployChangeBody& body) {
  TRY(deploy_admin_check(app));
  DeployTarget target = TRY(deploy_target_find(id));
  // Lives until the function returns, so the guard covers the whole body.
  const DeployChangeGuard guard = TRY(DeployChangeGuard::take());
  SshTarget ssh = TRY(deploy_key_required(target));
  auto state = app.state ? app.state->get<DeployState>() : nullptr;
  const platform::Clock& clock = state && state->clock ? *state->clock : platform::steady_clock();
  // Moves target and ssh away; ssh was made from target above, so that step must come first and
  // neither local may be used afterwards.
  const DeployContext ctx{app, std::move(target), std::move(ssh), clock};
  auto answer = body(ctx);
  // A cancelled change is recognised by its message text, kCancelled, the one deploy_confirm
  // returns. It gives no "failed" event, but the caller still gets the error.
  if (!answer && answer.error().message != kCancelled) ctx.emit("failed", answer.error().message);
  return answer;
}

bool deploy_wait_for_tag(const DeployContext& ctx, std::string_view tag) {
  ctx.emit("health", "Waiting for " + std::string(tag) + " to answer");
  return deploy_health_wait(ctx.target.serverUrl, std::string(tag), ctx.clock);
}

std::expected<DeployStatus, core::ApiError> deploy_status_fetch(const DeployContext& ctx) {
  const std::string out =
      TRY(ssh_run_checked(ctx.ssh, deploy_status_script(ctx.target.projectDir), "Couldn't read the server host"));
  return deploy_status_parse(out);
}

}  // namespace novra::app::deploy
