#pragma once
// A path as text for the pages: its bytes as UTF-8, every ill-formed sequence
// replaced by U+FFFD. No normalisation or other change.
#include <filesystem>
#include <string>

#include "novra-core/text.hpp"

namespace novra::core {

inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace novra::core
