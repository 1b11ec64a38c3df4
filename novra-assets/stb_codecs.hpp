#pragma once
// The stb decoders (PNG, TGA, Radiance HDR, PSD), each called by name: the
// format always comes from the file's extension and is never guessed from its
// content. JPEG goes through libjpeg-turbo instead (jpeg_codec.hpp): stb's
// JPEG reader writes out of bounds on crafted Huffman tables.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

enum class StbFormat : std::uint8_t { png, tga, hdr, psd };

// Reads only as far as the format's header needs. `file` is read from its
// current position; the error is the decoder's own text.
[[nodiscard]] std::expected<PixelSize, AssetError> stb_header_size(std::FILE* file, StbFormat format);

// Decodes the whole picture from the start of `file`: PNG and TGA as
// 8-bit RGBA (16-bit PNG as 16-bit RGBA), HDR as 32-bit float RGB. Pictures
// whose decoded size would pass kMaxDecodedBytes are refused before any pixel
// is decoded.
[[nodiscard]] std::expected<RasterPicture, AssetError> stb_decode_file(std::FILE* file, StbFormat format);

// The flattened composite of a PSD held in memory, as 8-bit RGBA. The caller
// has checked the header; this applies the decode cap as well.
[[nodiscard]] std::expected<RgbaPicture, AssetError> stb_decode_psd_composite(std::span<const std::uint8_t> bytes);

}  // namespace novra::assets
