#pragma once
// app_update_check, app_update_download and app_update_install_restart:
// their failures are plain texts (JSON strings), not ApiError objects.
namespace novra::app {
class CommandTable;
}

namespace novra::app::updates {

void register_update_commands(CommandTable& table);

}  // namespace novra::app::updates
