/*
 * Registers the deployment commands by passing one table to the target, key, status, image-pick
 * and change groups in turn; a new group needs its call here.
 */
#include "src/deploy/deploy_commands.hpp"

#include "src/deploy/change_commands.hpp"
#include "src/deploy/image_pick_command.hpp"
#include "src/deploy/key_commands.hpp"
#include "src/deploy/status_command.hpp"
#include "src/deploy/target_commands.hpp"

namespace novra::app::deploy {

void register_deploy_commands(CommandTable& table) {
  register_target_commands(table);
  register_key_commands(table);
  register_status_command(table);
  register_image_pick_command(table);
  register_change_commands(table);
}

}  // namespace novra::app::deploy
