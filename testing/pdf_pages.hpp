#pragma once
// PDF files with real text for the tests that read documents.
#include <filesystem>
#include <string>
#include <vector>

namespace novra::testing {

// One page for each text, written by cairo's PDF surface; an empty text
// gives a page without any text. The parent folders are made.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages);

}  // namespace novra::testing
