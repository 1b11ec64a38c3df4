/*
 * Keeps parallel arrays over a scope's index entries: a row number picks the entry, its merged
 * state and its lowered path alike. A refresh rebuilds the rows when tables or roots changed, and
 * reattaches states when the rows or the merged state changed. Sort orders and lowered paths are
 * built on first use and dropped with the rows. A refresh must come before any other use, since
 * the tables and states are held as bare pointers.
 */
#include "novra-vault/listing_view.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "novra-core/unicode_text.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/library_state.hpp"

namespace novra::vault {

void ListingView::refresh(stores::CatalogStore& store) {
  // Reading a root's index may load it, which moves the generation on: every
  // table is read before the generation is compared. Any change of a table
  // moves it too, so the tables held are only read while it stands.
  std::vector<const stores::IndexTable*> tables;
  tables.reserve(store.roots.size());
  for (const stores::VaultRoot& root : store.roots) tables.push_back(&stores::read_index_entries(store, root.id));
  bool rows_stale = store.index_generation != index_generation_ || store.roots != roots_;
  if (rows_stale) {
    roots_ = store.roots;
    tables_ = std::move(tables);
    index_generation_ = store.index_generation;
    rebuild_rows();
  }
  std::shared_ptr<const core::MergedLibraryState> merged = stores::library_state(store);
  // New rows need their states attached again even if the merged state is the same, because
  // states_ is indexed by row.
  if (rows_stale || store.state_cache.generation != state_generation_ || merged != merged_) {
    // Holding the shared pointer keeps alive the states that states_ points into.
    merged_ = std::move(merged);
    state_generation_ = store.state_cache.generation;
    attach_states();
  }
}

void ListingView::rebuild_rows() {
  rows_.clear();
  std::size_t total = 0;
  for (const stores::IndexTable* t : tables_) total += t->size();
  rows_.reserve(total);
  for (std::uint32_t r = 0; r < tables_.size(); ++r)
    for (std::uint32_t i = 0; i < tables_[r]->size(); ++i) rows_.push_back(Row{r, i});
  // Orders and lowered paths are indexed by row number, so they mean nothing once the rows change.
  orders_.clear();
  lowered_.clear();
  lowered_ends_.clear();
}

void ListingView::attach_states() {
  states_.assign(rows_.size(), nullptr);
  const core::MergedLibraryState& m = *merged_;
  if (!m.assets.empty() || !m.aliases.empty()) {
    // Each key that has state, an alias standing for its target whatever
    // the alias's own key holds; then one look-up per row.
    std::unordered_map<std::string_view, const core::MergedAssetState*> by_key;
    by_key.reserve(m.assets.size() + m.aliases.size());
    for (const auto& [key, state] : m.assets) by_key.emplace(key, &state);
    for (const auto& [alias, target] : m.aliases) {
      auto it = m.assets.find(target);
      // Overrides what the loop above put under the alias. If "a" stands for "b" and "b" is
      // deleted, rows of "a" count as deleted too; if "b" has no state, they get null.
      by_key.insert_or_assign(alias, it == m.assets.end() ? nullptr : &it->second);
    }
    for (std::size_t r = 0; r < rows_.size(); ++r)
      if (auto it = by_key.find(entry(r).id()); it != by_key.end()) states_[r] = it->second;
  }
  live_ = 0;
  // A row without state counts as live: of three rows with null, deleted and undeleted states, two
  // are live.
  for (const core::MergedAssetState* s : states_) live_ += !(s && s->deleted);
}

std::string_view ListingView::lowered_path(std::size_t row) {
  // Differing sizes mean the text is not built yet; it is then lowered for all rows at once. The
  // row must be below size().
  if (lowered_ends_.size() != rows_.size()) {
    lowered_.clear();
    lowered_ends_.clear();
    lowered_ends_.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      lowered_ += core::unicode_lower(entry(r).relPath());
      lowered_ends_.push_back(lowered_.size());
    }
  }
  // Each end is the next row's begin: for "a/x.png" and "b.png" the ends are 7 and 12, so row 1 is
  // the 5 bytes from 7.
  std::size_t begin = row == 0 ? 0 : lowered_ends_[row - 1];
  return std::string_view(lowered_).substr(begin, lowered_ends_[row] - begin);
}

const std::vector<std::uint32_t>& ListingView::order(core::VaultSortKey key, bool descending) {
  auto [it, made] = orders_.try_emplace({key, descending});
  std::vector<std::uint32_t>& out = it->second;
  // The order was built by an earlier call and still fits the rows. Adding other orders to the map
  // does not move it.
  if (!made) return out;
  std::vector<core::VaultSortValue> values;
  std::vector<std::string_view> paths;
  values.reserve(rows_.size());
  paths.reserve(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    stores::IndexRow e = entry(r);
    paths.push_back(e.relPath());
    values.push_back(core::vault_sort_value(key, paths.back(), e.sizeBytes(), e.mtimeMs(), e.width(), e.height()));
  }
  out.resize(rows_.size());
  std::iota(out.begin(), out.end(), std::uint32_t{0});
  // The direction goes into the comparison instead of reversing the result, so rows that compare
  // equal keep collection order in both directions.
  std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
    return core::compare_vault_sort_values(key, values[a], paths[a], values[b], paths[b], descending) < 0;
  });
  return out;
}

}  // namespace novra::vault
