#pragma once
// OpenEXR reading: the header alone for sniffing, the first part's pixels as
// 32-bit float for thumbnails.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

// The data window's size, from the header only.
[[nodiscard]] std::expected<PixelSize, AssetError> exr_header_size(const std::filesystem::path& path);
// The same from the content of the file at `path`, already read.
[[nodiscard]] std::expected<PixelSize, AssetError> exr_header_size(const std::filesystem::path& path,
                                                                   std::span<const std::uint8_t> bytes);

// R, G, B (and A when present) as float; a luminance-only file gives grey.
// Pictures over kMaxDecodedBytes (12 bytes a pixel, 16 with alpha) are
// refused before any pixel is read.
[[nodiscard]] std::expected<RasterPicture, AssetError> exr_decode(const std::filesystem::path& path);
[[nodiscard]] std::expected<RasterPicture, AssetError> exr_decode(const std::filesystem::path& path,
                                                                  std::span<const std::uint8_t> bytes);

}  // namespace novra::assets
