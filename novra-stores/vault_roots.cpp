/*
 * Loads, saves and edits the list of vault roots kept as one JSON document. load_vault_roots turns
 * a failed load into an empty list and hands the reason back through its optional pointers, while
 * write_vault_roots saves the copy held in the CatalogStore unless roots_file_kept forbids it.
 * remove_vault_root changes that shared store first, then the index files, and saves the list
 * last.
 */
#include "novra-stores/vault_roots.hpp"

#include <algorithm>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/index_journal.hpp"

namespace novra::stores {
namespace json = core::json;

json::Result<VaultRoot> read_vault_root(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "path", "kind", "addedAtMs", "libraryId"};
  auto r = TRY(json::Record::open(v, "VaultRoot", kFields));
  VaultRoot root;
  root.id = TRY(r.required<std::string>("id"));
  root.path = TRY(r.required<std::string>("path"));
  root.kind = TRY(r.required<std::string>("kind"));
  root.addedAtMs = TRY(r.required<std::int64_t>("addedAtMs"));
  root.libraryId = TRY(r.optional<std::string>("libraryId"));
  return root;
}

void write_json(json::Writer& w, const VaultRoot& r) {
  w.begin_object()
      .member("id", r.id)
      .member("path", r.path)
      .member("kind", r.kind)
      .member("addedAtMs", r.addedAtMs)
      .member_opt("libraryId", r.libraryId)
      .end_object();
}

std::vector<VaultRoot> load_vault_roots(const std::filesystem::path& path, bool* unreadable,
                                        std::optional<std::filesystem::path>* set_aside) {
  auto loaded = load_document(path, [](json::ValueRef v) { return json::read_list(v, read_vault_root); });
  if (unreadable) *unreadable = loaded.state == LoadState::unreadable;
  if (set_aside) *set_aside = loaded.set_aside;
  // A load that gave no value becomes an empty list, so callers who must tell that from a stored
  // empty list need the two flags.
  return std::move(loaded.value).value_or(std::vector<VaultRoot>{});
}

std::expected<void, StoreError> write_vault_roots(const CatalogStore& store) {
  if (store.roots_file_kept)
    return std::unexpected(StoreIoError{store.dir / "roots.json", std::make_error_code(std::errc::permission_denied)});
  return write_document(store.dir / "roots.json", store.roots);
}

std::expected<void, StoreError> remove_vault_root(CatalogStore& store, std::string id) {
  // The index path is worked out while the root is still known.
  auto index_path = index_file_path(store, id);
  auto removed = std::erase_if(store.roots, [&](const VaultRoot& r) { return r.id == id; });
  // With no match the function ends here, before any cache entry or file is touched.
  if (removed == 0) return std::unexpected(StoreRefusal{"no root with id " + id});
  // Both maps are erased from before the sum is tested; the generation changes only if at least
  // one of them held the id.
  if (store.index_cache.erase(id) + store.index_written.erase(id) > 0) store.index_generation = next_catalog_generation();
  if (index_path) {
    // A failed delete is ignored, so a leftover index file does not keep the list from being
    // written.
    std::error_code ec;
    std::filesystem::remove(*index_path, ec);
    remove_index_journal(*index_path);
    remove_index_streams(*index_path);
  }
  return write_vault_roots(store);
}

}  // namespace novra::stores
