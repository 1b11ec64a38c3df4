#pragma once
// Triangle and mesh counts of 3D-model files, read without building geometry:
// glTF and GLB from their JSON document, OBJ through our OBJ reader, STL
// directly; FBX is not read at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"

namespace novra::assets {

struct ModelStats {
  std::optional<std::uint64_t> triCount;
  std::optional<std::uint32_t> meshCount;

  bool operator==(const ModelStats&) const = default;
};

// Errors are texts starting "model_stats: ".
[[nodiscard]] std::expected<ModelStats, AssetError> asset_model_stats(const std::filesystem::path& path, std::string_view ext);
// The same from the file's whole content, already read; an OBJ's material
// files are still found beside `path`.
[[nodiscard]] std::expected<ModelStats, AssetError> asset_model_stats(const std::filesystem::path& path,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::string_view ext);

// The counting steps on data in memory; their errors are the readers' own
// texts, without the "model_stats: ..." prefix.
[[nodiscard]] std::expected<ModelStats, AssetError> gltf_count(std::span<const std::uint8_t> data);
[[nodiscard]] std::expected<ModelStats, AssetError> stl_count(std::span<const std::uint8_t> data);

}  // namespace novra::assets
