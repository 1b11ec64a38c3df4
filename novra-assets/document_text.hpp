#pragma once
// extract_document_text: the text of a PDF (through poppler), or of a plain
// text or Markdown file read as UTF-8, chosen by the file's extension in any
// case. The text is answered as the extractor or the file gives it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"
#include "novra-core/api_error.hpp"

namespace novra::assets {

inline constexpr std::string_view kUnsupportedDocumentType = "unsupported file type (expected pdf, txt, or md)";

[[nodiscard]] std::expected<std::string, core::ApiError> extract_document_text(const std::filesystem::path& path);
// The whole document's text, pages in order; the error text otherwise.
[[nodiscard]] std::expected<std::string, AssetError> pdf_text(const std::filesystem::path& path);

}  // namespace novra::assets
