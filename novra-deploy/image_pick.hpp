#pragma once
// The check of a server image saved with Docker's image save: an
// uncompressed tar archive whose "manifest.json" names exactly one tag of the
// novra-server repository.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::deploy {

// 1 to 128 bytes of ASCII letters, digits, "_", "." and "-", not beginning
// with "." or "-".
bool image_tag_valid(std::string_view tag);

struct CheckedImage {
  std::filesystem::path path;
  std::string tag;
  std::uint64_t size = 0;
};

// Blocks while it reads the archive up to its manifest.
[[nodiscard]] std::expected<CheckedImage, core::ApiError> deploy_pick_image_task(const std::filesystem::path& path);

}  // namespace novra::deploy
