#pragma once
// extract_document_text: the text of a PDF (through poppler), or of a plain
// text or Markdown file read as UTF-8, chosen by the file's extension in any
// case. The text is answered as the extractor or the file gives it. A chip's
// page may name only files inside the folders bound to that chip under an
// alias it declares and holds "fs:read:<alias>" for; the program's own pages
// may name any file.
#include <expected>
#include <filesystem>
#include <string>

#include "novra-core/api_error.hpp"
#include "src/app/app_error.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {

class CommandTable;

inline constexpr std::string_view kUnsupportedDocumentType = "unsupported file type (expected pdf, txt, or md)";

[[nodiscard]] std::expected<std::string, core::ApiError> extract_document_text(const std::filesystem::path& path);
// The file `path` names, when it lies inside such a folder of the chip;
// permissionDenied otherwise (a file that does not exist too).
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> chip_document_path(const AppHandle& app, std::string_view chip_id,
                                                                       const std::filesystem::path& path);
// The whole document's text, pages in order; the error text otherwise.
[[nodiscard]] std::expected<std::string, AppError> pdf_text(const std::filesystem::path& path);

void register_document_text_commands(CommandTable& table);

}  // namespace novra::app
