#include "novra-vault/asset_query.hpp"

#include <algorithm>
#include <mutex>

#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-stores/catalog_enums.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {
namespace json = core::json;

namespace {

constexpr std::string_view kQueryFields[] = {"text",     "tags",      "kinds",     "exts",     "minWidth",
                                             "maxWidth", "minHeight", "maxHeight", "hydration", "rootId",
                                             "materialKey", "sort",   "sortDir",   "offset",   "limit"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

bool keeps(const VaultAsset& a, const VaultAssetQuery& q, const std::string& text,
           const core::MergedLibraryState& merged) {
  const core::MergedAssetState* state = nullptr;
  bool looked = false;
  auto state_of = [&] {
    if (!looked) state = merged_asset_state(merged, a.id), looked = true;
    return state;
  };
  if (!text.empty()) {
    bool hit = core::unicode_lower(a.relPath).find(text) != std::string::npos;
    for (std::size_t i = 0; !hit && i < a.tags.size(); ++i)
      hit = core::unicode_lower(a.tags[i]).find(text) != std::string::npos;
    if (!hit && state_of() && state->description)
      hit = core::unicode_lower(*state->description).find(text) != std::string::npos;
    if (!hit) return false;
  }
  if (q.kinds && !q.kinds->empty() && std::find(q.kinds->begin(), q.kinds->end(), a.kind) == q.kinds->end())
    return false;
  if (q.exts && !q.exts->empty() &&
      std::none_of(q.exts->begin(), q.exts->end(), [&](const std::string& e) { return ascii_iequal(e, a.ext); }))
    return false;
  if (q.hydration && *q.hydration != a.hydration) return false;
  if (q.rootId && *q.rootId != a.rootId) return false;
  if (q.materialKey && (!a.materialKey || *a.materialKey != *q.materialKey)) return false;
  std::uint32_t w = a.width.value_or(0), h = a.height.value_or(0);
  if ((q.minWidth && w < *q.minWidth) || (q.maxWidth && w > *q.maxWidth)) return false;
  if ((q.minHeight && h < *q.minHeight) || (q.maxHeight && h > *q.maxHeight)) return false;
  if (q.tags && !q.tags->empty()) {
    if (!state_of()) return false;
    for (const std::string& want : *q.tags)
      if (std::find(state->tags.begin(), state->tags.end(), want) == state->tags.end()) return false;
  }
  return true;
}

}  // namespace

json::Result<VaultAssetQuery> read_asset_query(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, "VaultAssetQuery", kQueryFields));
  VaultAssetQuery q;
  q.text = TRY(r.optional<std::string>("text"));
  q.tags = TRY(r.optional<std::vector<std::string>>("tags"));
  q.kinds = TRY(r.optional_with(
      "kinds", [](json::ValueRef list) { return json::read_list(list, stores::read_asset_kind); }));
  q.exts = TRY(r.optional<std::vector<std::string>>("exts"));
  q.minWidth = TRY(r.optional<std::uint32_t>("minWidth"));
  q.maxWidth = TRY(r.optional<std::uint32_t>("maxWidth"));
  q.minHeight = TRY(r.optional<std::uint32_t>("minHeight"));
  q.maxHeight = TRY(r.optional<std::uint32_t>("maxHeight"));
  q.hydration = TRY(r.optional_with("hydration", stores::read_hydration));
  q.rootId = TRY(r.optional<std::string>("rootId"));
  q.materialKey = TRY(r.optional<std::string>("materialKey"));
  q.sort = TRY(r.optional<std::string>("sort"));
  q.sortDir = TRY(r.optional<std::string>("sortDir"));
  // Null is not a missing offset here: the reader refuses it like any other non-number.
  if (auto offset = r.get("offset")) q.offset = TRY(json::Reader<std::uint64_t>::read(*offset));
  q.limit = TRY(r.optional<std::uint32_t>("limit"));
  return q;
}

const core::MergedAssetState* merged_asset_state(const core::MergedLibraryState& merged, std::string_view id) {
  std::string key(id);
  if (auto alias = merged.aliases.find(key); alias != merged.aliases.end()) key = alias->second;
  auto it = merged.assets.find(key);
  return it == merged.assets.end() ? nullptr : &it->second;
}

std::vector<std::string> vault_asset_tags(const core::MergedLibraryState& merged, std::string_view id) {
  const core::MergedAssetState* s = merged_asset_state(merged, id);
  return s ? s->tags : std::vector<std::string>{};
}

void vault_drop_flagged_assets(std::vector<VaultAsset>& items, const core::MergedLibraryState& merged) {
  std::erase_if(items, [&](const VaultAsset& a) {
    const core::MergedAssetState* s = merged_asset_state(merged, a.id);
    return s && s->deleted;
  });
}

void vault_filter_assets(std::vector<VaultAsset>& items, const VaultAssetQuery& query,
                         const core::MergedLibraryState& merged) {
  std::string text = query.text ? core::unicode_lower(*query.text) : std::string();
  std::erase_if(items, [&](const VaultAsset& a) { return !keeps(a, query, text, merged); });
}

void write_json(json::Writer& w, const VaultAssetPage& p) {
  w.begin_object().member("items", p.items).member("total", p.total).member("offset", p.offset).end_object();
}

VaultAssetPage vault_list_assets(VaultService& vault, const std::string& scope, const VaultAssetQuery& query) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  stores::CatalogStore& store = catalog->value;
  std::vector<stores::VaultRoot> roots = store.roots;
  auto thumbs = vault_thumbs_dir(roots);
  core::MergedLibraryState merged = stores::load_library_state_docs(store);
  std::vector<VaultAsset> items;
  for (const stores::VaultRoot& root : roots) {
    if (query.rootId && *query.rootId != root.id) continue;
    for (const stores::IndexEntry& e : stores::read_index_entries(store, root.id)) {
      VaultAsset item = vault_asset_from_entry(e, root.id, thumbs);
      item.tags = vault_asset_tags(merged, item.id);
      items.push_back(std::move(item));
    }
  }
  vault_drop_flagged_assets(items, merged);
  vault_filter_assets(items, query, merged);
  core::vault_sort_assets(items, query);
  VaultAssetPage page;
  page.total = items.size();
  page.offset = std::min<std::uint64_t>(query.offset.value_or(0), page.total);
  std::uint64_t length = query.limit ? std::min(*query.limit, kMaxPageLength) : kDefaultPageLength;
  std::uint64_t end = std::min(page.offset + length, page.total);
  page.items.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(page.offset)),
                    std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
  return page;
}

}  // namespace novra::vault
