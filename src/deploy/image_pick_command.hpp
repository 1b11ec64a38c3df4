#pragma once
// server_deploy_pick_image: the user chooses a saved server image; once it
// passes the check, DeployState remembers it for the next update. Open to
// every user: it changes nothing on any server.
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_image_pick_command(CommandTable& table);

}  // namespace novra::app::deploy
