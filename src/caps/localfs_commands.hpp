#pragma once
// The local-folder capability commands: installing a chip's archive into a
// folder the user picks, and packing a folder the user picks for a chip.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_localfs_install_archive and caps_localfs_pick_folder_pack.
void register_localfs_commands(CommandTable& table);

}  // namespace novra::app::caps
