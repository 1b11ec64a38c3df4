/*
 * Runs the seven registration functions of the chip commands in turn, so a caller needs just one
 * call for its table.
 */
#include "src/plugins/plugin_commands.hpp"

namespace novra::app::plugins {

void register_plugin_commands(CommandTable& table) {
  register_registry_commands(table);
  register_backend_commands(table);
  register_session_commands(table);
  register_install_commands(table);
  register_sideload_commands(table);
  register_window_commands(table);
  register_module_commands(table);
}

}  // namespace novra::app::plugins
