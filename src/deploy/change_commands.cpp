/*
 * Runs the commands that change a server host: install, adopt and roll back. Each body finds the
 * DeployState, checks what it can locally, hands the work to a task of the deployment library and
 * waits for its result. The tag or error that comes back passes through answer, so the three reply
 * in the same form.
 */
#include "src/deploy/change_commands.hpp"

#include <mutex>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/image_pick.hpp"
#include "novra-deploy/server_adopt.hpp"
#include "novra-deploy/server_rollback.hpp"
#include "novra-deploy/server_update.hpp"
#include "src/deploy/app_deploy.hpp"

namespace novra::app::deploy {

using namespace ::novra::deploy;
namespace {

// Turns a task's result into a reply: the tag as JSON, or the task's own error unchanged inside a
// Failure.
CommandResult answer(const std::expected<std::string, core::ApiError>& tag) {
  if (!tag) return std::unexpected(Failure(tag.error()));
  return reply_json(*tag);
}

CommandResult server_deploy_install(CommandCall& c) {
  auto state = deploy_state_of(c.app());
  if (!state) return std::unexpected(Failure(state.error()));
  std::optional<PickedImage> picked;
  {
    // Copies the pick and lets go of the lock before the long task. Choosing another image during
    // an install neither waits for it nor changes which file it uses.
    std::lock_guard lock((*state)->mutex);
    picked = (*state)->picked;
  }
  if (!picked) return std::unexpected(Failure(core::api_error_invalid_argument("Choose a server image first.")));
  // The tag is tested here, before it reaches the task. The pick itself stays remembered, whether
  // this test or the task fails or not.
  if (!image_tag_valid(picked->tag))
    return std::unexpected(
        Failure(core::api_error_invalid_argument("The image tag contains characters that aren't allowed")));
  return answer(deploy_update_task(**state, c.get<std::string>("id"), picked->tag, picked->path));
}

CommandResult server_deploy_adopt(CommandCall& c) {
  const auto container = c.get<std::string>("container");
  // Comes before the state lookup, so a bad name is answered as an invalid argument even when no
  // DeployState is managed.
  if (!deploy_container_name_valid(container))
    return std::unexpected(
        Failure(core::api_error_invalid_argument("The container name contains characters that aren't allowed")));
  auto state = deploy_state_of(c.app());
  if (!state) return std::unexpected(Failure(state.error()));
  return answer(deploy_adopt_task(**state, c.get<std::string>("id"), container));
}

CommandResult server_deploy_rollback(CommandCall& c) {
  auto state = deploy_state_of(c.app());
  if (!state) return std::unexpected(Failure(state.error()));
  return answer(deploy_rollback_task(**state, c.get<std::string>("id")));
}

}  // namespace

// The bodies return when their task has ended, which can take long, so all three are registered as
// async_blocking.
void register_change_commands(CommandTable& table) {
  table.add(CommandDef{.name = "server_deploy_install",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_install});
  table.add(CommandDef{.name = "server_deploy_adopt",
                       .args = {{"id", ArgKind::text}, {"container", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_adopt});
  table.add(CommandDef{.name = "server_deploy_rollback",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_rollback});
}

}  // namespace novra::app::deploy
