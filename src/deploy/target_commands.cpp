#include "src/deploy/target_commands.hpp"

#include <algorithm>
#include <mutex>

#include "novra-core/timefmt.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-deploy/deploy_checks.hpp"
#include "novra-deploy/deploy_files.hpp"
#include "novra-deploy/target_rules.hpp"
#include "src/deploy/app_deploy.hpp"

namespace novra::app::deploy {

using namespace ::novra::deploy;
namespace {

using Changed = std::expected<std::vector<DeployTarget>, core::ApiError>;

// Loads the list for a change; a file that is there but unreadable is never
// replaced by a save built from nothing.
Changed load_for_change(const DeployState& deploy) {
  TargetList list = deploy_targets_load(deploy.warn);
  if (list.unreadable)
    return std::unexpected(
        core::api_error_io("The server list can't be read (" + *list.unreadable + "); it was left as it is."));
  return std::move(list.targets);
}

CommandResult answer(Changed changed) {
  if (!changed) return std::unexpected(Failure(changed.error()));
  return Reply::json_text(deploy_targets_to_json(*changed));
}

Changed save_target(const AppHandle& app, DeployTarget target) {
  const std::shared_ptr<DeployState> deploy = TRY(deploy_state_of(app));
  TRY(deploy_admin_check(*deploy));
  std::lock_guard lock(deploy_files_lock());
  auto targets = TRY(load_for_change(*deploy));
  if (target.id.empty()) {
    target.id = "srv-" + std::to_string(std::max<std::int64_t>(core::now_unix_ms(), 0));
    targets.push_back(std::move(target));
  } else {
    auto it = std::find_if(targets.begin(), targets.end(), [&](const DeployTarget& t) { return t.id == target.id; });
    if (it == targets.end())
      return std::unexpected(core::api_error_invalid_argument("That server isn't in the list any more."));
    *it = std::move(target);
  }
  TRY(deploy_targets_save(targets));
  return targets;
}

Changed remove_target(const AppHandle& app, const std::string& id) {
  const std::shared_ptr<DeployState> deploy = TRY(deploy_state_of(app));
  TRY(deploy_admin_check(*deploy));
  std::lock_guard lock(deploy_files_lock());
  auto targets = TRY(load_for_change(*deploy));
  std::erase_if(targets, [&](const DeployTarget& t) { return t.id == id; });
  TRY(deploy_targets_save(targets));
  return targets;
}

CommandResult server_deploy_targets(CommandCall& c) {
  auto state = deploy_state_of(c.app());
  if (!state) return std::unexpected(Failure(state.error()));
  return Reply::json_text(deploy_targets_to_json(deploy_targets_load((*state)->warn).targets));
}

CommandResult server_deploy_save_target(CommandCall& c) {
  DeployTarget target = deploy_target_cleaned(c.get<DeployTarget>("target"));
  if (auto checked = deploy_target_check(target); !checked) return std::unexpected(Failure(checked.error()));
  return answer(save_target(c.app(), std::move(target)));
}

CommandResult server_deploy_remove_target(CommandCall& c) {
  return answer(remove_target(c.app(), c.get<std::string>("id")));
}

}  // namespace

void register_target_commands(CommandTable& table) {
  table.add(CommandDef{.name = "server_deploy_targets", .runs = Runs::sync, .body = server_deploy_targets});
  table.add(CommandDef{.name = "server_deploy_save_target",
                       .args = {{"target", ArgKind::object, false, decode_with(read_deploy_target)}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_save_target});
  table.add(CommandDef{.name = "server_deploy_remove_target",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_remove_target});
}

}  // namespace novra::app::deploy
