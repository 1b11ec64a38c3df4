#pragma once
// server_deploy_status: what runs on a target's host (the status script over
// SSH) and the tag its server reports, for admins. It only reads.
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_status_command(CommandTable& table);

}  // namespace novra::app::deploy
