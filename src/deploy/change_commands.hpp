#pragma once
// The three commands that change a server host, each after the user
// confirmed it, one at a time in the whole program, followed through
// "server-deploy-progress" events:
//   server_deploy_install   {id}             the picked image; answers the new tag
//   server_deploy_adopt     {id, container}  answers the adopted tag
//   server_deploy_rollback  {id}             answers the previous tag
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_change_commands(CommandTable& table);

}  // namespace novra::app::deploy
