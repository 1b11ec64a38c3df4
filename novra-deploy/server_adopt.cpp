/*
 * Asks the user, runs the adopt script and then waits for the server's answer, which decides how
 * the change ends. If it answers, the set-aside container is deleted; if not, the undo script puts
 * it back. The old container is therefore kept until the new one has proved itself.
 */
#include "novra-deploy/server_adopt.hpp"

#include "novra-core/try.hpp"
#include "novra-deploy/deploy_change.hpp"
#include "novra-deploy/deploy_confirm.hpp"
#include "novra-deploy/deploy_health.hpp"
#include "novra-deploy/remote_scripts.hpp"

namespace novra::deploy {
namespace {

bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

std::expected<std::string, core::ApiError> adopt(const DeployContext& ctx, const std::string& container) {
  const DeployTarget& t = ctx.target;
  // Nothing on the host has changed yet, so a refusal that comes back as an error simply ends the
  // task here.
  TRY(deploy_confirm(ctx.deploy, "Let Novra manage this server",
                     "Novra will replace the container \"" + container + "\" on " + t.sshHost +
                         " with one it manages, using the same image, port, data folder and settings.\n\nThe server "
                         "stops for about a minute. If the new container doesn't come up, the original is put back.",
                     "Continue"));
  ctx.emit("start", "Moving " + container + " into the managed project");
  // When the new container can't be started, the script itself has already tried to put the old
  // one back, so the error is returned without running the undo script.
  const std::string out = TRY(
      ssh_run_checked(ctx.ssh, deploy_adopt_script(t.projectDir, container), "Setting up the managed project failed"));
  const std::string tag = script_output_value(out, "tag").value_or("");
  ctx.emit("health", "Waiting for the server to answer");
  if (deploy_health_wait(ctx.deploy.http_client, t.serverUrl, std::nullopt, ctx.clock)) {
    // A failure here is returned as an error although the server is up; the renamed container is
    // then still on the host.
    TRY(ssh_run_checked(ctx.ssh, deploy_remove_old_container(t.projectDir, container),
                        "The server is running, but removing the old container failed"));
    ctx.emit("done", "Novra now manages this server (" + tag + ")");
    return tag;
  }
  ctx.emit("restore", "No answer - putting " + container + " back");
  TRY(ssh_run_checked(ctx.ssh, deploy_undo_adopt(t.projectDir, container),
                      "The server didn't come up AND putting the original back failed"));
  // A successful undo still ends in an error, because the adoption didn't take place.
  return std::unexpected(core::api_error_io("The managed container didn't come up, so the original was put back."));
}

}  // namespace

bool deploy_container_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name)
    if (!name_byte(c)) return false;
  return true;
}

std::expected<std::string, core::ApiError> deploy_adopt_task(const DeployState& deploy, std::string_view id,
                                                             const std::string& container) {
  // The lambda holds container by reference, which is fine only because the change runs to its end
  // within this call.
  return deploy_change_run(deploy, id, [&](const DeployContext& ctx) { return adopt(ctx, container); });
}

}  // namespace novra::deploy
