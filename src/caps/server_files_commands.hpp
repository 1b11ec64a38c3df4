#pragma once
// The chip-facing commands of the server file store.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_files_download_server_file. Uses AppState and, for cloud targets,
// the cloud context, both looked up from managed state on each call.
void register_server_files_commands(CommandTable& table);

}  // namespace novra::app::caps
