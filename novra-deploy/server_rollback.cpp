/*
 * Switches the server to the previous version named by the host, after the user agreed, and waits
 * until that version answers. The database stays as it is.
 */
#include "novra-deploy/server_rollback.hpp"

#include "novra-core/try.hpp"
#include "novra-deploy/deploy_change.hpp"
#include "novra-deploy/deploy_confirm.hpp"
#include "novra-deploy/remote_scripts.hpp"

namespace novra::deploy {
namespace {

std::expected<std::string, core::ApiError> roll_back(const DeployContext& ctx) {
  const DeployTarget& t = ctx.target;
  const DeployStatus status = TRY(deploy_status_fetch(ctx));
  // Checked before the dialog, so the user isn't asked about a switch that can't happen.
  if (!status.prevTag)
    return std::unexpected(core::api_error_invalid_argument("There is no previous version to go back to."));
  const std::string prev = *status.prevTag;
  TRY(deploy_confirm(ctx.deploy, "Switch the server back",
                     "Switch " + t.label + " back to " + prev +
                         "?\n\nData written since the update is kept. Everyone is disconnected for a few seconds.",
                     "Switch back"));
  ctx.emit("start", "Switching back to " + prev);
  // The tag isn't passed along; the script reads it from .env on the host.
  TRY(ssh_run_checked(ctx.ssh, deploy_rollback_script(t.projectDir), "Switching back failed"));
  // The switch is already made at this point and isn't reverted when the wait fails.
  if (!deploy_wait_for_tag(ctx, prev))
    return std::unexpected(core::api_error_io("Switched to " + prev + ", but it isn't answering yet."));
  ctx.emit("done", t.label + " is on " + prev);
  return prev;
}

}  // namespace

std::expected<std::string, core::ApiError> deploy_rollback_task(const DeployState& deploy, std::string_view id) {
  return deploy_change_run(deploy, id, roll_back);
}

}  // namespace novra::deploy
