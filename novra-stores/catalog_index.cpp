#include "novra-stores/catalog_index.hpp"

#include <cerrno>

#include "novra-stores/document.hpp"
#include "novra-stores/index_journal.hpp"
#include "platform/mapped_file.hpp"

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

namespace {

// The index file's entries: read straight into the table when the text has
// the program's own form, else by the strict reader, whose error a corrupt
// file is reported with.
IndexTable load_index_table(const std::filesystem::path& path) {
  // Mapped, the file is read where it lies in the page cache.
  if (auto mapped = platform::MappedFile::open(path); mapped && !mapped->bytes().empty())
    if (auto table = read_index_table_text(mapped->bytes())) return std::move(*table);
  ReadOutcome raw = read_document_bytes(path);
  if (raw.state != LoadState::loaded) return {};
  if (auto table = read_index_table_text(raw.bytes)) return std::move(*table);
  auto entries = json::read_text(std::move(raw.bytes), read_entries);
  if (!entries) {
    report_corrupt(path, entries.error().text());
    quarantine_corrupt_file(path);
    return {};
  }
  return IndexTable(*entries);
}

// A scan's batch: kept as the list it is, packed when it is read.
void keep_written(CatalogStore& store, std::string_view root_id, std::vector<IndexEntry> entries) {
  std::string key(root_id);
  store.index_cache.erase(key);
  store.index_written.insert_or_assign(std::move(key), std::move(entries));
  store.index_generation = next_catalog_generation();
}

}  // namespace

const IndexTable& read_index_entries(CatalogStore& store, std::string_view root_id) {
  static const IndexTable kNone;
  std::string key(root_id);
  if (auto it = store.index_cache.find(key); it != store.index_cache.end()) return it->second;
  if (auto written = store.index_written.find(key); written != store.index_written.end()) {
    IndexTable table(written->second);
    store.index_written.erase(written);
    return store.index_cache.emplace(std::move(key), std::move(table)).first->second;
  }
  auto path = index_file_path(store, root_id);
  if (!path) return kNone;
  IndexTable table = load_index_table(*path);
  // A scan killed part way left its batches in the journal.
  if (std::vector<IndexEntry> journal = read_index_journal(*path); !journal.empty())
    table = IndexTable(apply_index_journal(table.entries(), std::move(journal)));
  store.index_generation = next_catalog_generation();
  auto [it, inserted] = store.index_cache.emplace(std::move(key), std::move(table));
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
  // Packed at once: a whole write ends a scan, and the list is held as
  // compact records from then on.
  std::string key(root_id);
  store.index_written.erase(key);
  store.index_cache.insert_or_assign(std::move(key), IndexTable(entries));
  store.index_generation = next_catalog_generation();
  return written;
}

// A scan's batch, whose entries stream to the index's progress file: held as
// the list it is, packed when the root is read.
void hold_index_entries(CatalogStore& store, std::string_view root_id, std::vector<IndexEntry> entries) {
  keep_written(store, root_id, std::move(entries));
}

}  // namespace novra::stores
