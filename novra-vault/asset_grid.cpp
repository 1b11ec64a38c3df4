#include "novra-vault/asset_grid.hpp"

#include <mutex>
#include <unordered_map>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-vault/asset_query.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {

namespace {
struct Collected {
  std::string root_id;
  const stores::IndexEntry* entry;
};
}  // namespace

VaultGridAnswer vault_list_grid(VaultService& vault, const std::string& scope, const core::VaultAssetQuery& query) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  stores::CatalogStore& store = catalog->value;
  std::vector<stores::VaultRoot> roots = store.roots;
  auto thumbs = vault_thumbs_dir(roots);
  core::MergedLibraryState merged = stores::load_library_state_docs(store);

  // Entries point into the store's cache, which stays put while the lock is held.
  std::vector<Collected> collected;
  for (const stores::VaultRoot& root : roots) {
    if (query.rootId && *query.rootId != root.id) continue;
    for (const stores::IndexEntry& e : stores::read_index_entries(store, root.id)) {
      const core::MergedAssetState* s = merged_asset_state(merged, e.id);
      if (s && s->deleted) continue;
      collected.push_back({root.id, &e});
    }
  }
  std::vector<core::VaultGridItem> items;
  items.reserve(collected.size());
  std::unordered_map<std::string, const Collected*> index;
  for (const Collected& c : collected) {
    items.push_back({c.entry->id, c.entry->relPath, c.entry->thumbRel.has_value(), c.entry->kind});
    index[c.entry->id] = &c;
  }
  core::VaultGrid grid = core::vault_build_grid(items);

  VaultGridAnswer answer;
  for (core::VaultBundle& b : grid.bundles) {
    VaultBundleView view{std::move(b), std::nullopt};
    if (view.bundle.thumbSourceId && thumbs) {
      auto it = index.find(*view.bundle.thumbSourceId);
      if (it != index.end() && it->second->entry->thumbRel)
        view.thumbPath = (*thumbs / *it->second->entry->thumbRel).string();
    }
    answer.bundles.push_back(std::move(view));
  }
  for (const std::string& id : grid.loose) {
    auto it = index.find(id);
    if (it == index.end()) continue;
    VaultAsset item = vault_asset_from_entry(*it->second->entry, it->second->root_id, thumbs);
    item.tags = vault_asset_tags(merged, id);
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
  w.member("loose", g.loose).member("total", static_cast<std::uint64_t>(g.bundles.size() + g.loose.size()));
  w.end_object();
}

}  // namespace novra::vault
