#pragma once
// server_deploy_targets, server_deploy_save_target and
// server_deploy_remove_target: the list of servers as the web interface
// edits it. The changing two test every field first, then the admin role,
// and hold the deployment files' lock over load, change and save.
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_target_commands(CommandTable& table);

}  // namespace novra::app::deploy
