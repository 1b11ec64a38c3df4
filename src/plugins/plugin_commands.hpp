#pragma once
// The chip commands of the web interface and of chip pages.
namespace novra::app {
class CommandTable;
}

namespace novra::app::plugins {

void register_registry_commands(CommandTable& table);
void register_backend_commands(CommandTable& table);
void register_session_commands(CommandTable& table);
void register_install_commands(CommandTable& table);
void register_sideload_commands(CommandTable& table);
void register_window_commands(CommandTable& table);
void register_module_commands(CommandTable& table);

// All of the above.
void register_plugin_commands(CommandTable& table);

}  // namespace novra::app::plugins
