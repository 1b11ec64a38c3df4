#pragma once
// Thumbnails: one image-like asset becomes a small JPEG (opaque) or PNG (with
// transparency) in a thumbnail pool, named by the asset's content hash:
// <pool>/<h0h1>/<hash>.jpg or .png. An existing thumbnail is answered as it
// is; one found damaged is rebuilt.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

struct AssetThumb {
  std::string thumbRel;  // "<h0h1>/<hash>.<jpg|png>", always with "/"
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const AssetThumb&) const = default;
};

// Errors are texts starting "make_thumb: ".
[[nodiscard]] std::expected<AssetThumb, AssetError> asset_make_thumb(const std::filesystem::path& path, std::string_view ext,
                                                        std::string_view asset_hash_hex, std::uint32_t max_edge,
                                                        const std::filesystem::path& pool_dir);
// The same from the file's whole content, already read: the source is not
// read again. The results and errors are those of the file.
[[nodiscard]] std::expected<AssetThumb, AssetError> asset_make_thumb(const std::filesystem::path& path,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::string_view ext,
                                                                     std::string_view asset_hash_hex,
                                                                     std::uint32_t max_edge,
                                                                     const std::filesystem::path& pool_dir);

enum class RasterDecoder : std::uint8_t { png, jpeg, tga, openexr, radiance_hdr };

// The steps of asset_make_thumb, each failing with its full "make_thumb: "
// text.
[[nodiscard]] std::expected<RasterPicture, AssetError> decode_raster(const std::filesystem::path& path, RasterDecoder decoder);
RgbaPicture tonemap_hdr(const RasterPicture& picture);
[[nodiscard]] std::expected<RgbaPicture, AssetError> render_svg(const std::filesystem::path& path, std::uint32_t max_edge);
[[nodiscard]] std::expected<RgbaPicture, AssetError> read_psd_composite(const std::filesystem::path& path);

// One linear sample of an HDR picture mapped to a byte: c / (c + 1), gamma
// 1 / 2.2, in single precision; negatives, not-a-number and infinity give 0.
std::uint8_t tonemap_channel(float c);

}  // namespace novra::assets
