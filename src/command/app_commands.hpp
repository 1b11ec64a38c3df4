#pragma once
// The commands of the application library itself; subsystems built on it
// register theirs with their own register_<x>_commands.
namespace novra::app {

class CommandTable;

void register_app_commands(CommandTable& table);

}  // namespace novra::app
