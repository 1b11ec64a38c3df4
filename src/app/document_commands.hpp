#pragma once
// The extract_document_text command. A chip's page may name only files inside
// the folders bound to that chip under an alias it declares and holds
// "fs:read:<alias>" for; the program's own pages may name any file.
#include <expected>
#include <filesystem>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {

class CommandTable;

// The file `path` names, when it lies inside such a folder of the chip;
// permissionDenied otherwise (a file that does not exist too).
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> chip_document_path(const AppHandle& app, std::string_view chip_id,
                                                                       const std::filesystem::path& path);

void register_document_text_commands(CommandTable& table);

}  // namespace novra::app
