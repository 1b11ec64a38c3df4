#pragma once
// Image header sniffing: pixel size and sample format read from as little of
// the file as its format allows; pixels are never decoded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "novra-assets/asset_error.hpp"

namespace novra::assets {

struct AssetSniff {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint8_t> channels;
  std::optional<std::uint8_t> bitDepth;
  bool hdr = false;

  bool operator==(const AssetSniff&) const = default;
};

// The extension is a 3D model's: there are no image facts to give.
struct NoImageFacts {
  bool operator==(const NoImageFacts&) const = default;
};

using SniffResult = std::variant<AssetSniff, NoImageFacts>;

enum class DecoderFormat : std::uint8_t { jpeg, openexr, radiance_hdr };

// Errors are texts starting "sniff: ", "sniff open: ", "sniff read: ",
// "sniff dimensions: " or "sniff svg: ".
[[nodiscard]] std::expected<SniffResult, AssetError> asset_sniff(const std::filesystem::path& path, std::string_view ext);
// The same from the file's whole content, already read: nothing is read
// again. The results and errors are those of the file.
[[nodiscard]] std::expected<SniffResult, AssetError> asset_sniff(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::string_view ext);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, AssetError> sniff_read_header(const std::filesystem::path& path,
                                                                        std::size_t n);
[[nodiscard]] std::expected<AssetSniff, AssetError> sniff_decoder_dimensions(const std::filesystem::path& path,
                                                                DecoderFormat format);
[[nodiscard]] std::expected<AssetSniff, AssetError> sniff_svg(const std::filesystem::path& path);
[[nodiscard]] std::expected<AssetSniff, AssetError> sniff_psd(const std::filesystem::path& path);

}  // namespace novra::assets
