#pragma once
// Every server_deploy_* command of team server deployment.
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_deploy_commands(CommandTable& table);

}  // namespace novra::app::deploy
