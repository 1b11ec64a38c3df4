#include "novra-stores/catalog_index.hpp"

#include <cerrno>

#include "novra-stores/document.hpp"
#include "novra-stores/index_journal.hpp"

namespace novra::stores {
namespace json = core::json;
namespace {

json::Result<std::vector<IndexEntry>> read_entries(json::ValueRef v) { return json::read_list(v, read_index_entry); }

}  // namespace

bool plain_root_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::filesystem::path> index_file_path(const CatalogStore& store, std::string_view root_id) {
  bool known = false;
  for (const VaultRoot& root : store.roots) known = known || root.id == root_id;
  if (!known && !plain_root_id(root_id)) return std::nullopt;
  return store.dir / "index" / (std::string(root_id) + ".json");
}

const std::vector<IndexEntry>& read_index_entries(CatalogStore& store, std::string_view root_id) {
  static const std::vector<IndexEntry> kNone;
  if (auto it = store.index_cache.find(std::string(root_id)); it != store.index_cache.end()) return it->second;
  auto path = index_file_path(store, root_id);
  if (!path) return kNone;
  auto loaded = load_document(*path, read_entries);
  std::vector<IndexEntry> entries = std::move(loaded.value).value_or(std::vector<IndexEntry>{});
  entries = apply_index_journal(std::move(entries), read_index_journal(*path));
  auto [it, inserted] = store.index_cache.emplace(std::string(root_id), std::move(entries));
  return it->second;
}

std::expected<void, StoreError> write_index_entries(CatalogStore& store, std::string_view root_id,
                                                    std::vector<IndexEntry> entries) {
  auto path = index_file_path(store, root_id);
  if (!path) return std::unexpected(StoreIoError{store.dir / "index", std::make_error_code(std::errc::invalid_argument)});
  auto written = write_document(*path, entries);
  // The whole list holds what the journal did; a failed write keeps the
  // journal, which still applies to the old file.
  if (written) remove_index_journal(*path);
  store.index_cache.insert_or_assign(std::string(root_id), std::move(entries));
  return written;
}

void hold_index_entries(CatalogStore& store, std::string_view root_id, std::vector<IndexEntry> entries) {
  store.index_cache.insert_or_assign(std::string(root_id), std::move(entries));
}

}  // namespace novra::stores
