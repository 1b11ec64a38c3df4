#pragma once
// Picking a signed build for publishing: app_update_pick_build shows a file
// dialog, insists on the minisign signature file beside the build
// ("<build>.sig") and remembers the path per target; app_update_read_build
// answers the picked file's bytes.
#include <optional>
#include <string>
#include <string_view>

namespace novra::app {
class CommandTable;
}

namespace novra::app::updates {

// The first piece of the name, split at "_", "-" and " ", that is three
// non-empty runs of ASCII digits joined by ".": "Novra_0.3.4_x64-setup.exe" -> "0.3.4".
std::optional<std::string> version_from_file_name(std::string_view name);

void register_build_pick_commands(CommandTable& table);

}  // namespace novra::app::updates
