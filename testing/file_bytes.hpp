#pragma once
// Whole-file reads and writes for test fixtures.
#include <filesystem>
#include <string>
#include <string_view>

namespace novra::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `bytes`, making its folders first; throws when the
// write fails, so that a broken fixture does not pass for a finding.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace novra::testing
