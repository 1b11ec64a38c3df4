#pragma once
// From a chip's asset id to the asset's file: the catalog entry and its root,
// the absolute path with the hydration state, and, for capabilities that read
// the bytes, a path known to be a local regular file whose reading cannot
// start a cloud download.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/index_entry.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

struct FoundAsset {
  stores::VaultRoot root;
  stores::IndexEntry entry;
};

struct AssetLocation {
  std::string path;  // absolute, as text (ill-formed bytes replaced)
  core::Hydration hydration = core::Hydration::hydrated;
};
void write_json(core::json::Writer& w, const AssetLocation& l);

// The first entry with exactly that id, roots in list order, entries in
// stored order. The caller holds the store lock.
std::optional<FoundAsset> vault_find_asset(stores::CatalogStore& store, std::string_view asset_id);
// The root folder joined with each "/"-separated segment of `rel_path`.
std::filesystem::path vault_asset_path_join(std::string_view root_path, std::string_view rel_path);
// The entry's file: below the root by its on-disk name when the entry keeps
// one, else by its relPath.
std::filesystem::path vault_entry_file(const stores::VaultRoot& root, const stores::IndexEntry& entry);
// Takes and releases the scope's store lock.
[[nodiscard]] std::expected<AssetLocation, core::ApiError> vault_asset_file_path(VaultService& vault,
                                                                                std::string_view scope,
                                                                                std::string_view asset_id);
// The asset's file when it is a local regular file: a cloud-only asset, one
// without a path and one missing from the disk are refused.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> vault_local_asset_file(VaultService& vault,
                                                                                 std::string_view scope,
                                                                                 std::string_view asset_id);

}  // namespace novra::vault
