#pragma once
// The chip-facing studio tool commands: the tool catalog and installs, the
// studio scripts, and the Fernhall tool set's status and setup.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_tools_catalog, caps_tools_install, caps_tools_install_catalog,
// caps_tools_run_script, caps_tools_fernhall_status, caps_tools_fernhall_setup.
void register_tools_commands(CommandTable& table);

}  // namespace novra::app::caps
