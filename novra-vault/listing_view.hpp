#pragma once
// A scope's catalog as the asset list and the grid read it, kept between
// calls: every entry of every root in collection order (roots in list
// order, entries in index order), each with its merged state (alias
// followed), and the orders of the sort keys built so far. The view follows
// the store: the index tables (their generation), the root list and the
// merged state (its generation) are compared at every use, and what no
// longer holds is built again, so a listing costs a walk over the entries
// and the page it answers instead of a merge and a sort.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-core/vault_merge.hpp"
#include "novra-core/vault_order.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/index_table.hpp"

namespace novra::vault {

class ListingView {
 public:
  struct Row {
    std::uint32_t root;  // position in roots()
    std::uint32_t at;    // position in that root's table
  };

  // Brings the view up to date with the store; the caller holds the store
  // lock, and the view's answers hold until it is released.
  void refresh(stores::CatalogStore& store);

  const std::vector<stores::VaultRoot>& roots() const { return roots_; }
  const core::MergedLibraryState& merged() const { return *merged_; }
  std::size_t size() const { return rows_.size(); }
  stores::IndexRow entry(std::size_t row) const { return (*tables_[rows_[row].root])[rows_[row].at]; }
  const std::string& root_id(std::size_t row) const { return roots_[rows_[row].root].id; }
  // The merged state of the row's asset; null when no device holds a cell for it.
  const core::MergedAssetState* state(std::size_t row) const { return states_[row]; }
  bool deleted(std::size_t row) const { return states_[row] && states_[row]->deleted; }
  std::size_t live_count() const { return live_; }
  // The row's relPath lower-cased as the text condition compares it.
  std::string_view lowered_path(std::size_t row);
  // Every row in the order of the sort key, ties by relPath, then in
  // collection order (the asset list's stable sort).
  const std::vector<std::uint32_t>& order(core::VaultSortKey key, bool descending);

 private:
  void rebuild_rows();
  void attach_states();

  std::vector<stores::VaultRoot> roots_;
  std::vector<const stores::IndexTable*> tables_;
  std::uint64_t index_generation_ = 0;
  std::uint64_t state_generation_ = 0;
  std::shared_ptr<const core::MergedLibraryState> merged_;
  std::vector<Row> rows_;
  std::vector<const core::MergedAssetState*> states_;
  std::size_t live_ = 0;
  std::map<std::pair<core::VaultSortKey, bool>, std::vector<std::uint32_t>> orders_;
  std::string lowered_;               // the lowered paths, one after another
  std::vector<std::size_t> lowered_ends_;
};

}  // namespace novra::vault
