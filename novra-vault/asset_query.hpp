#pragma once
// Listing a scope's assets: every catalog entry of its roots as an item with
// the library's merged tags, less the assets flagged deleted, filtered,
// sorted and paged by the query.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/vault_merge.hpp"
#include "novra-core/vault_order.hpp"
#include "novra-vault/vault_service.hpp"
#include "novra-vault/vault_asset.hpp"

namespace novra::vault {

using core::VaultAssetQuery;

inline constexpr std::uint32_t kDefaultPageLength = 200;
inline constexpr std::uint32_t kMaxPageLength = 500;

[[nodiscard]] core::json::Result<VaultAssetQuery> read_asset_query(core::json::ValueRef v);

// The merged state of an asset, its alias followed first; none when no
// device holds a cell for it.
const core::MergedAssetState* merged_asset_state(const core::MergedLibraryState& merged, std::string_view id);
std::vector<std::string> vault_asset_tags(const core::MergedLibraryState& merged, std::string_view id);
void vault_drop_flagged_assets(std::vector<VaultAsset>& items, const core::MergedLibraryState& merged);
void vault_filter_assets(std::vector<VaultAsset>& items, const VaultAssetQuery& query,
                         const core::MergedLibraryState& merged);

struct VaultAssetPage {
  std::vector<VaultAsset> items;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
};
void write_json(core::json::Writer& w, const VaultAssetPage& p);

// The page, from the scope's listing view (listing_view.hpp).
VaultAssetPage vault_list_assets(VaultService& vault, const std::string& scope, const VaultAssetQuery& query);
// The same page by the plain road: every device's document read and merged,
// every entry made an item, filtered and sorted. The answers of the two are
// the same; this one is what tests and benchmarks hold the view to.
VaultAssetPage vault_list_assets_anew(VaultService& vault, const std::string& scope, const VaultAssetQuery& query);

class ListingView;
// The scope's view, brought up to date; the caller holds the slot's lock.
ListingView& vault_listing_view(CatalogSlot& slot);

}  // namespace novra::vault
