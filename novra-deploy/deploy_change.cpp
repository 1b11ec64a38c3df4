#include "novra-deploy/deploy_change.hpp"

#include "novra-core/try.hpp"
#include "novra-deploy/change_guard.hpp"
#include "novra-deploy/deploy_checks.hpp"
#include "novra-deploy/deploy_confirm.hpp"
#include "novra-deploy/deploy_health.hpp"
#include "novra-deploy/remote_scripts.hpp"

namespace novra::deploy {

void DeployContext::emit(std::string_view step, std::string_view message, std::optional<UploadProgress> upload) const {
  std::string payload = deploy_progress_json(target.id, step, message, upload);
  // An event that cannot be written is dropped.
  if (payload.empty() || !deploy.emit_progress) return;
  deploy.emit_progress(std::move(payload));
}

std::expected<std::string, core::ApiError> deploy_change_run(const DeployState& deploy, std::string_view id,
                                                             const DeployChangeBody& body) {
  TRY(deploy_admin_check(deploy));
  DeployTarget target = TRY(deploy_target_find(deploy, id));
  const DeployChangeGuard guard = TRY(DeployChangeGuard::take(deploy.change_running));
  SshTarget ssh = TRY(deploy_key_required(target));
  const platform::Clock& clock = deploy.clock ? *deploy.clock : platform::steady_clock();
  const DeployContext ctx{deploy, std::move(target), std::move(ssh), clock};
  auto answer = body(ctx);
  if (!answer && answer.error().message != kCancelled) ctx.emit("failed", answer.error().message);
  return answer;
}

bool deploy_wait_for_tag(const DeployContext& ctx, std::string_view tag) {
  ctx.emit("health", "Waiting for " + std::string(tag) + " to answer");
  return deploy_health_wait(ctx.deploy.http_client, ctx.target.serverUrl, std::string(tag), ctx.clock);
}

std::expected<DeployStatus, core::ApiError> deploy_status_fetch(const DeployContext& ctx) {
  const std::string out =
      TRY(ssh_run_checked(ctx.ssh, deploy_status_script(ctx.target.projectDir), "Couldn't read the server host"));
  return deploy_status_parse(out);
}

}  // namespace novra::deploy
