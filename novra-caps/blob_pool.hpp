#pragma once
// The blob pool: opaque contents for chips under "<hash>.<ext>" ids, stored
// in the content-addressed pool folder (plugins-data/blobs).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-caps/cap_error.hpp"

namespace novra::caps {

std::filesystem::path blob_pool_dir();  // <data root>/plugins-data/blobs

[[nodiscard]] std::expected<std::string, CapError> blob_pool_put(const std::filesystem::path& pool, std::span<const std::uint8_t> bytes,
                                                   std::string_view extension);
[[nodiscard]] std::expected<std::filesystem::path, CapError> blob_pool_open(const std::filesystem::path& pool, std::string_view id);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CapError> blob_pool_read(const std::filesystem::path& pool, std::string_view id);

}  // namespace novra::caps
