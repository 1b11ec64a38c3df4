#pragma once
// The file dialog commands (pick_file, pick_files, pick_folder) and the two
// shared exchanges other subsystems use with their own filters. Each dialog
// occupies one blocking-pool thread while it is open; the runtime's workers
// never wait on it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "shell/shell.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {

class CommandTable;

// A filter as the page sends it: [name, [extension, ...]], extensions
// without the dot. An object with named members is refused.
[[nodiscard]] core::json::Result<shell::FileFilter> read_dialog_filter(core::json::ValueRef v);
[[nodiscard]] core::json::Result<std::vector<shell::FileFilter>> read_dialog_filters(core::json::ValueRef v);

// Nothing chosen and a cancelled dialog are none; a dialog that could not be
// shown (no display) is an internal error with the shell's reason.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_file(
    AppHandle& app, const std::vector<shell::FileFilter>& filters);
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_folder(AppHandle& app);
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_folder_from(
    AppHandle& app, const std::filesystem::path& start_folder);

void register_dialog_commands(CommandTable& table);

}  // namespace novra::app
