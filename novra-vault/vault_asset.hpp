#pragma once
// The item every vault list and the asset detail show for one catalog entry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/index_entry.hpp"

namespace novra::vault {

struct VaultAsset {
  std::string id;
  std::string relPath;
  std::string rootId;
  std::uint64_t sizeBytes = 0;
  std::int64_t mtimeMs = 0;
  stores::Hydration hydration = stores::Hydration::hydrated;
  stores::AssetKind kind = stores::AssetKind::image;
  std::string ext;
  stores::ThumbState thumbState = stores::ThumbState::pending;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint8_t> channels;
  std::optional<std::uint8_t> bitDepth;
  std::optional<bool> hdr;
  std::optional<std::uint64_t> triCount;
  std::optional<std::uint32_t> meshCount;
  std::optional<std::string> channelRole;
  std::optional<std::string> materialKey;
  std::optional<std::string> thumbPath;
  std::optional<std::string> error;
  std::vector<std::string> tags;
};

// <library root>/.artistvault/thumbs; none without a library root.
std::optional<std::filesystem::path> vault_thumbs_dir(const std::vector<stores::VaultRoot>& roots);
// Where a scope's thumbnails are written: the library root's thumbnail
// folder, else "thumbs-local" in the data root's vault folder. Readers that
// show thumbnails only look in the library's (vault_thumbs_dir).
std::filesystem::path vault_thumbs_write_dir(const std::vector<stores::VaultRoot>& roots);
// `tags` is left empty for the caller that has the merged state.
VaultAsset vault_asset_from_entry(const stores::IndexEntry& entry, const std::string& root_id,
                                  const std::optional<std::filesystem::path>& thumbs_dir);
void write_json(core::json::Writer& w, const VaultAsset& a);

}  // namespace novra::vault
