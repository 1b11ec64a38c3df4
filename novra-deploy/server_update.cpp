/*
 * Runs an update as a line of steps that stops at the first error. The public task hands the work
 * to deploy_change_run, which supplies the context; the helper then asks the user, looks at the
 * host, uploads if needed and runs the update script. The backup and prev lines that script prints
 * are the input of the restore, so the order of the steps matters. Success is returned only once
 * the new tag answers; a failure that was undone still comes back as an error.
 */
#include "novra-deploy/server_update.hpp"

#include <algorithm>

#include "novra-core/try.hpp"
#include "novra-deploy/deploy_change.hpp"
#include "novra-deploy/deploy_confirm.hpp"
#include "novra-deploy/deploy_health.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/image_upload.hpp"
#include "novra-deploy/remote_scripts.hpp"
#include "novra-deploy/ssh_runner.hpp"

namespace novra::deploy {
namespace {

std::expected<std::string, core::ApiError> update(const DeployContext& ctx, const std::string& tag,
                                                  const std::filesystem::path& path) {
  const DeployTarget& t = ctx.target;
  // A server that gives no tag doesn't block the update: the question then reads "from unknown to"
  // the new tag.
  const std::string current = deploy_health_get(ctx.deploy.http_client, t.serverUrl).value_or("unknown");
  const std::string question = "Update " + t.label + " (" + t.sshHost + ") from " + current + " to " + tag + "?";
  const std::string consequence =
      "Everyone is disconnected for about a minute. The databases are backed up first, and if " + tag +
      " doesn't start, Novra restores them and " + current + ".";
  // A declined or failed dialog returns here, before the status fetch, the upload and the script
  // that stops the server.
  TRY(deploy_confirm(ctx.deploy, "Update the team server", question + "\n\n" + consequence, "Update"));
  const DeployStatus status = TRY(deploy_status_fetch(ctx));
  if (!status.project)
    return std::unexpected(core::api_error_invalid_argument("Let Novra manage this server first (Set up)."));
  if (std::find(status.images.begin(), status.images.end(), tag) != status.images.end())
    ctx.emit("upload", tag + " is already on the host");
  else
    TRY(deploy_upload_image(ctx, path, tag));

  ctx.emit("backup", "Stopping the server and backing up its databases");
  const SshOutput out = TRY(ssh_run(ctx.ssh, deploy_update_script(t.projectDir, tag)));
  std::string failure;
  // Exit code 0 says only that the script finished; the update counts once the server reports the
  // tag. A client ended by a signal has no exit code and takes the failure branch.
  if (out.exit_code == 0) {
    if (deploy_wait_for_tag(ctx, tag)) {
      // Old backups that stay behind are no failure of the update.
      (void)ssh_run(ctx.ssh, deploy_prune_script(t.projectDir));
      ctx.emit("done", t.label + " is on " + tag);
      return tag;
    }
    failure = tag + " didn't answer within 120s";
  } else {
    failure = ssh_failure_explained(ctx.ssh, out, "Starting the new version failed").message;
  }

  // Without both lines the script stopped before it switched .env: there is
  // nothing of the new version to undo.
  const auto backup = script_output_value(out.stdout_text, "backup");
  const auto prev = script_output_value(out.stdout_text, "prev");
  if (!backup || !prev) return std::unexpected(core::api_error_io(failure));
  ctx.emit("restore", failure + ". Restoring the databases and " + *prev);
  // The restore takes both values from the script's own output, not from the health answer above,
  // which may be "unknown".
  TRY(ssh_run_checked(ctx.ssh, deploy_restore_script(t.projectDir, *backup, *prev),
                      failure + ", and restoring " + *prev + " failed. Backup: " + *backup));
  // The previous tag gets the same wait as the new one, but here its result only picks the
  // message.
  if (deploy_wait_for_tag(ctx, *prev))
    return std::unexpected(
        core::api_error_io(failure + ", so Novra restored " + *prev + " and its databases. Nothing was lost."));
  return std::unexpected(
      core::api_error_io(failure + ". " + *prev + " was restored but isn't answering yet. Backup: " + *backup));
}

}  // namespace

std::expected<std::string, core::ApiError> deploy_update_task(const DeployState& deploy, std::string_view id,
                                                              const std::string& tag,
                                                              const std::filesystem::path& path) {
  return deploy_change_run(deploy, id, [&](const DeployContext& ctx) { return update(ctx, tag, path); });
}

}  // namespace novra::deploy
