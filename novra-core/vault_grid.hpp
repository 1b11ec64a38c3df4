#pragma once
// The grid view: every folder holding a 3D model becomes a bundle of its
// models and the images, textures, layered and vector files at and below it;
// everything else stays loose. Every item ends in exactly one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/catalog_kinds.hpp"

namespace novra::core {

struct VaultGridItem {
  std::string id;  // need not be unique
  std::string relPath;
  bool hasThumb = false;
  AssetKind kind = AssetKind::image;
};

struct VaultBundle {
  std::string key;  // the model folder; empty for models at vault-root level
  std::string name;
  std::string primaryModelId;
  std::vector<std::string> modelIds;    // model preference order
  std::vector<std::string> renderIds;   // directly in `key`, member order
  std::vector<std::string> textureIds;  // in a subfolder of `key`, member order
  std::uint64_t memberCount = 0;
  std::optional<std::string> thumbSourceId;
  bool operator==(const VaultBundle&) const = default;
};

struct VaultGrid {
  std::vector<VaultBundle> bundles;  // ascending key
  std::vector<std::string> loose;    // item order
};

VaultGrid vault_build_grid(const std::vector<VaultGridItem>& items);
// Before the last "/", or empty without one.
std::string_view rel_path_folder(std::string_view rel_path);
// After the last "/", or the whole text without one.
std::string_view path_last_segment(std::string_view text);

}  // namespace novra::core
