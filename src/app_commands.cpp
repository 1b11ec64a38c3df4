#include "src/app_commands.hpp"

#include "src/core_commands.hpp"
#include "src/settings_commands.hpp"

namespace novra::app {

void register_app_commands(CommandTable& table) {
  register_core_commands(table);
  register_settings_commands(table);
}

}  // namespace novra::app
