#pragma once
// JPEG reading through libjpeg-turbo: the frame header alone for sniffing
// and reuse checks, and decoding to 8-bit RGBA, optionally scaled down in the
// DCT domain by a power of two for thumbnails.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

// The image's size from its header; the error is libjpeg's own text.
[[nodiscard]] std::expected<PixelSize, AssetError> jpeg_header_size(std::FILE* file);

struct JpegPicture {
  PixelSize source;     // the image's own size
  RgbaPicture picture;  // as decoded, possibly scaled down
};

// Decodes at full size, or, when `at_least` is not 0, at the smallest DCT
// scale (1/8 .. 1) whose longer side is still at least `at_least`. The
// decoded picture must fit kMaxDecodedBytes (4 bytes a pixel).
[[nodiscard]] std::expected<JpegPicture, AssetError> jpeg_decode(std::FILE* file, std::uint32_t at_least);

}  // namespace novra::assets
