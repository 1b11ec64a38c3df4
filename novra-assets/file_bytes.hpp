#pragma once
// Whole-file reads for the formats that must be parsed in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace novra::assets {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace novra::assets
