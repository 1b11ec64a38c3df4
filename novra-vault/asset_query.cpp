/*
 * Answers asset queries with filtering, sorting and paging, by two routes that share the condition
 * test in keeps. The usual route walks row numbers of the cached listing view and builds full
 * items for the requested page alone; the other builds an item for every entry of the wanted
 * roots, then drops, filters, sorts and cuts. Both hold the catalog mutex from start to end, since
 * the view and the tables belong to the shared slot. Library state such as tags and the deleted
 * flag is looked up by id, through an alias where there is one.
 */
#include "novra-vault/asset_query.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-stores/catalog_enums.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-vault/listing_view.hpp"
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

// What the query's conditions read of one item, from a built item or from
// a row of the listing view.
struct Candidate {
  // The text fields are views into the item or row the candidate was made from, so it must not
  // outlive that source.
  std::string_view relPath;
  std::string_view rootId;
  core::AssetKind kind;
  std::string_view ext;
  core::Hydration hydration;
  std::optional<std::string_view> materialKey;
  std::optional<std::uint32_t> width, height;
};

// `lowered` gives the item's relPath lower-cased; `state` its merged state.
template <typename Lowered, typename State>
bool keeps(const Candidate& a, const VaultAssetQuery& q, const std::string& text, Lowered&& lowered,
           State&& state_of) {
  // The query text must arrive already lower-cased, because just the item's side is lowered here.
  // A hit in the path, in one tag or in the description is enough.
  if (!text.empty()) {
    bool hit = std::string_view(lowered()).find(text) != std::string_view::npos;
    // A hit in the path skips the state lookup, which is why the state is passed as a callable.
    const core::MergedAssetState* state = hit ? nullptr : state_of();
    // An item's tags are its merged tags.
    for (std::size_t i = 0; !hit && state && i < state->tags.size(); ++i)
      hit = core::unicode_lower(state->tags[i]).find(text) != std::string::npos;
    if (!hit && state && state->description)
      hit = core::unicode_lower(*state->description).find(text) != std::string::npos;
    if (!hit) return false;
  }
  // An empty list sets no condition, the same as an absent one; it does not mean that nothing
  // matches.
  if (q.kinds && !q.kinds->empty() && std::find(q.kinds->begin(), q.kinds->end(), a.kind) == q.kinds->end())
    return false;
  if (q.exts && !q.exts->empty() &&
      std::none_of(q.exts->begin(), q.exts->end(), [&](const std::string& e) { return ascii_iequal(e, a.ext); }))
    return false;
  if (q.hydration && *q.hydration != a.hydration) return false;
  if (q.rootId && *q.rootId != a.rootId) return false;
  if (q.materialKey && (!a.materialKey || *a.materialKey != *q.materialKey)) return false;
  // Unknown dimensions count as 0: an asset without a width fails minWidth 1 but passes maxWidth
  // 4096.
  std::uint32_t w = a.width.value_or(0), h = a.height.value_or(0);
  if ((q.minWidth && w < *q.minWidth) || (q.maxWidth && w > *q.maxWidth)) return false;
  if ((q.minHeight && h < *q.minHeight) || (q.maxHeight && h > *q.maxHeight)) return false;
  if (q.tags && !q.tags->empty()) {
    const core::MergedAssetState* state = state_of();
    if (!state) return false;
    // Every wanted tag must be present and match exactly, case included, unlike the text search
    // above.
    for (const std::string& want : *q.tags)
      if (std::find(state->tags.begin(), state->tags.end(), want) == state->tags.end()) return false;
  }
  return true;
}

// Has to name each condition that keeps tests. One missing here would be ignored when used alone,
// because the unfiltered walk never calls keeps.
bool filters(const VaultAssetQuery& q, const std::string& text) {
  return !text.empty() || (q.kinds && !q.kinds->empty()) || (q.exts && !q.exts->empty()) || q.hydration ||
         q.rootId || q.materialKey || q.minWidth || q.maxWidth || q.minHeight || q.maxHeight ||
         (q.tags && !q.tags->empty());
}

// No limit gives 200, a limit of 1000 is cut to 500, and a limit of 0 gives an empty page that
// still reports the total.
std::uint64_t page_length(const VaultAssetQuery& q) {
  return q.limit ? std::min(*q.limit, kMaxPageLength) : kDefaultPageLength;
}

}  // namespace

json::Result<VaultAssetQuery> read_asset_query(json::ValueRef v) {
  // The first field that fails to read ends the whole read with its error, so no half-filled query
  // is returned.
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
  // One alias step is taken, not a chain: with a to b and b to c, asking for a gives the state of
  // b. The returned pointer refers into `merged` and is good while that map is left unchanged.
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
    // An asset without any merged state is kept.
    return s && s->deleted;
  });
}

void vault_filter_assets(std::vector<VaultAsset>& items, const VaultAssetQuery& query,
                         const core::MergedLibraryState& merged) {
  // Lowered once here rather than for each item, as keeps expects.
  std::string text = query.text ? core::unicode_lower(*query.text) : std::string();
  std::erase_if(items, [&](const VaultAsset& a) {
    Candidate c{a.relPath, a.rootId, a.kind, a.ext, a.hydration, a.materialKey, a.width, a.height};
    return !keeps(
        c, query, text, [&] { return core::unicode_lower(a.relPath); },
        [&] { return merged_asset_state(merged, a.id); });
  });
}

void write_json(json::Writer& w, const VaultAssetPage& p) {
  w.begin_object().member("items", p.items).member("total", p.total).member("offset", p.offset).end_object();
}

// The view is made on first use and stays in the slot, so later calls pay for a refresh instead of
// a rebuild from nothing. Use the returned reference under the same lock: another call may refresh
// the view as soon as it is released.
ListingView& vault_listing_view(CatalogSlot& slot) {
  if (!slot.listing) slot.listing = std::make_shared<ListingView>();
  slot.listing->refresh(slot.value);
  return *slot.listing;
}

VaultAssetPage vault_list_assets(VaultService& vault, const std::string& scope, const VaultAssetQuery& query) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  ListingView& view = vault_listing_view(*catalog);
  auto thumbs = vault_thumbs_dir(view.roots());
  std::string text = query.text ? core::unicode_lower(*query.text) : std::string();
  const bool filtered = filters(query, text);
  const core::VaultSortKey key =
      core::vault_sort_key(query.sort ? std::string_view(*query.sort) : std::string_view("name"));
  // A sortDir other than "desc" is treated like a missing one.
  const std::vector<std::uint32_t>& order = view.order(key, query.sortDir && *query.sortDir == "desc");

  VaultAssetPage page;
  const std::uint64_t first = query.offset.value_or(0);
  const std::uint64_t length = page_length(query);
  // An offset so large that adding the length would wrap makes end equal to first. The window is
  // then empty, where a wrapped end would be a small number unrelated to the request.
  const std::uint64_t end = first > std::numeric_limits<std::uint64_t>::max() - length ? first : first + length;
  std::uint64_t passed = 0;
  // Counts each row it is given but builds an item just inside the window, so rows before the page
  // cost a counter step. With offset 400 and limit 200, rows 400 to 599 of the walk are built.
  auto take = [&](std::uint32_t row) {
    if (passed >= first && passed < end) {
      VaultAsset item = vault_asset_from_entry(view.entry(row).entry(), view.root_id(row), thumbs);
      if (const core::MergedAssetState* s = view.state(row)) item.tags = s->tags;
      page.items.push_back(std::move(item));
    }
    ++passed;
  };
  if (!filtered) {
    // Every live row counts: the walk ends with the page.
    for (std::size_t i = 0; i < order.size() && passed < end; ++i)
      if (!view.deleted(order[i])) take(order[i]);
    // The walk may have stopped at the end of the page, so its count is not the total and is
    // replaced by the number of live rows.
    passed = view.live_count();
  } else {
    // The conditions are tried in collection order, which reads the tables
    // as they lie in memory; the sorted walk then reads one bit per row.
    std::vector<bool> kept(view.size());
    std::uint64_t total = 0;
    for (std::uint32_t row = 0; row < view.size(); ++row) {
      if (view.deleted(row)) continue;
      stores::IndexRow e = view.entry(row);
      Candidate c{e.relPath(), view.root_id(row), e.kind(), e.ext(), e.hydration(), e.materialKey(), e.width(), e.height()};
      // The lowered path and the state are fetched on demand, so a query without text or tags asks
      // for neither.
      if (keeps(
              c, query, text, [&] { return view.lowered_path(row); }, [&] { return view.state(row); }))
        kept[row] = true, ++total;
    }
    for (std::size_t i = 0; i < order.size() && passed < end; ++i)
      if (kept[order[i]]) take(order[i]);
    // The total comes from the full pass over the rows, as the sorted walk can end early here too.
    passed = total;
  }
  page.total = passed;
  // An offset past the end is reported as the total: offset 1000 over 300 matches gives offset 300
  // and no items.
  page.offset = std::min<std::uint64_t>(first, page.total);
  return page;
}

VaultAssetPage vault_list_assets_anew(VaultService& vault, const std::string& scope, const VaultAssetQuery& query) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  stores::CatalogStore& store = catalog->value;
  // A copy, so the loop does not depend on the store's own list while the store is handed to the
  // readers below.
  std::vector<stores::VaultRoot> roots = store.roots;
  auto thumbs = vault_thumbs_dir(roots);
  core::MergedLibraryState merged = stores::load_library_state_docs(store);
  std::vector<VaultAsset> items;
  for (const stores::VaultRoot& root : roots) {
    // Skips reading the tables of other roots; vault_filter_assets would drop their items anyway.
    if (query.rootId && *query.rootId != root.id) continue;
    for (const stores::IndexEntry& e : stores::read_index_entries(store, root.id)) {
      VaultAsset item = vault_asset_from_entry(e, root.id, thumbs);
      item.tags = vault_asset_tags(merged, item.id);
      items.push_back(std::move(item));
    }
  }
  vault_drop_flagged_assets(items, merged);
  vault_filter_assets(items, query, merged);
  // Sorting has to come before the cut below, or the page would hold the wrong items.
  core::vault_sort_assets(items, query);
  VaultAssetPage page;
  page.total = items.size();
  page.offset = std::min<std::uint64_t>(query.offset.value_or(0), page.total);
  // The offset is already clamped to the total, so both iterators stay in range. With 450 items,
  // offset 400 and limit 200 the page is items 400 to 449.
  std::uint64_t end = std::min(page.offset + page_length(query), page.total);
  page.items.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(page.offset)),
                    std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
  return page;
}

}  // namespace novra::vault
