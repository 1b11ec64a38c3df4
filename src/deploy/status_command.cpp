#include "src/deploy/status_command.hpp"

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-deploy/deploy_checks.hpp"
#include "novra-deploy/deploy_health.hpp"
#include "novra-deploy/deploy_status.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/remote_scripts.hpp"
#include "novra-deploy/ssh_runner.hpp"
#include "src/deploy/app_deploy.hpp"

namespace novra::app::deploy {

using namespace ::novra::deploy;
namespace {

struct DeployStatusReply {
  DeployStatus host;
  std::optional<std::string> liveTag;
};

void write_json(core::json::Writer& w, const DeployStatusReply& r) {
  w.begin_object().member("host", r.host).member("liveTag", r.liveTag).end_object();
}

std::expected<DeployStatusReply, core::ApiError> deploy_status_task(const DeployState& deploy, const std::string& id) {
  TRY(deploy_admin_check(deploy));
  const DeployTarget target = TRY(deploy_target_find(deploy, id));
  const SshTarget ssh = TRY(deploy_key_required(target));
  const SshOutput out = TRY(ssh_run(ssh, deploy_status_script(target.projectDir)));
  if (out.exit_code != 0) return std::unexpected(ssh_failure_explained(ssh, out, "Couldn't read the server host"));
  return DeployStatusReply{deploy_status_parse(out.stdout_text), deploy_health_get(deploy.http_client, target.serverUrl)};
}

CommandResult server_deploy_status(CommandCall& c) {
  auto state = deploy_state_of(c.app());
  if (!state) return std::unexpected(Failure(state.error()));
  auto status = deploy_status_task(**state, c.get<std::string>("id"));
  if (!status) return std::unexpected(Failure(status.error()));
  return reply_json(*status);
}

}  // namespace

void register_status_command(CommandTable& table) {
  table.add(CommandDef{.name = "server_deploy_status",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_status});
}

}  // namespace novra::app::deploy
