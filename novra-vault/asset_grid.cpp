/*
 * Builds the grid in one pass over the scope's listing view, holding the catalog mutex throughout.
 * Live rows become small items for core::vault_build_grid, which answers with ids; a map from id
 * to row then leads back to the view for bundle thumbnails and full loose items. Row numbers mean
 * nothing once the lock is released, so the answer carries none.
 */
#include "novra-vault/asset_grid.hpp"

#include <mutex>
#include <unordered_map>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-vault/asset_query.hpp"
#include "novra-vault/listing_view.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {

VaultGridAnswer vault_list_grid(VaultService& vault, const std::string& scope, const core::VaultAssetQuery& query) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  ListingView& view = vault_listing_view(*catalog);
  auto thumbs = vault_thumbs_dir(view.roots());

  // Rows of the view, which stays as it is while the lock is held.
  std::vector<std::uint32_t> collected;
  for (std::uint32_t row = 0; row < view.size(); ++row) {
    if (query.rootId && *query.rootId != view.root_id(row)) continue;
    if (view.deleted(row)) continue;
    collected.push_back(row);
  }
  std::vector<core::VaultGridItem> items;
  items.reserve(collected.size());
  // The keys are views, not copies, so the id text they point at must stay in place until the last
  // lookup below.
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(collected.size());
  for (std::uint32_t row : collected) {
    stores::IndexRow e = view.entry(row);
    items.push_back({std::string(e.id()), std::string(e.relPath()), e.thumbRel().has_value(), e.kind()});
    // If rows 3 and 8 share an id, both are passed to the grouping, but lookups by that id give
    // row 8.
    index.insert_or_assign(e.id(), row);  // the last collected of an id
  }
  core::VaultGrid grid = core::vault_build_grid(items);

  VaultGridAnswer answer;
  for (core::VaultBundle& b : grid.bundles) {
    VaultBundleView bundle{std::move(b), std::nullopt};
    // A path needs a source id, a thumbnail folder and a row that has a thumbnail; without any one
    // of them the bundle simply has no thumbPath.
    if (bundle.bundle.thumbSourceId && thumbs) {
      auto it = index.find(*bundle.bundle.thumbSourceId);
      if (it != index.end())
        if (auto rel = view.entry(it->second).thumbRel()) bundle.thumbPath = (*thumbs / std::string(*rel)).string();
    }
    answer.bundles.push_back(std::move(bundle));
  }
  for (const std::string& id : grid.loose) {
    auto it = index.find(id);
    if (it == index.end()) continue;
    VaultAsset item = vault_asset_from_entry(view.entry(it->second).entry(), view.root_id(it->second), thumbs);
    // Without a merged state the item keeps the tags that vault_asset_from_entry gave it.
    if (const core::MergedAssetState* s = view.state(it->second)) item.tags = s->tags;
    answer.loose.push_back(std::move(item));
  }
  return answer;
}

void write_json(core::json::Writer& w, const VaultGridAnswer& g) {
  w.begin_object().key("bundles").begin_array();
  for (const VaultBundleView& v : g.bundles) {
    const core::VaultBundle& b = v.bundle;
    w.begin_object()
        .member("key", b.key)
        .member("name", b.name)
        .member("primaryModelId", b.primaryModelId)
        .member("modelIds", b.modelIds)
        .member("renderIds", b.renderIds)
        .member("textureIds", b.textureIds)
        .member("memberCount", b.memberCount)
        .member_opt("thumbPath", v.thumbPath)
        .end_object();
  }
  w.end_array();
  // The total counts grid cells, not assets: 3 bundles and 5 loose items give 8, however many
  // files the bundles hold.
  w.member("loose", g.loose).member("total", static_cast<std::uint64_t>(g.bundles.size() + g.loose.size()));
  w.end_object();
}

}  // namespace novra::vault
