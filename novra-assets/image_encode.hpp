#pragma once
// In-memory JPEG (libjpeg-turbo) and PNG (libpng) encoding of the 8-bit RGBA
// working picture.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

// Drops the alpha channel and encodes RGB at the given quality (1..100, the
// standard tables scaled as libjpeg does, baseline).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AssetError> encode_jpeg(const RgbaPicture& picture, int quality);

// RGBA, fast deflate, adaptive per-row filtering.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AssetError> encode_png(const RgbaPicture& picture);

}  // namespace novra::assets
