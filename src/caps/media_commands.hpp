#pragma once
// The chip-facing media commands: probing a vault asset's file.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_files_probe_media.
void register_media_commands(CommandTable& table);

}  // namespace novra::app::caps
