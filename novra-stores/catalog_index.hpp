#pragma once
// Each vault root's catalog index: <store>/index/<root id>.json, a JSON array
// of IndexEntry, read once per store lifetime and cached in the store.
// Reading applies what a scan killed part way left beside it
// (index_journal.hpp); writing the whole list removes the journal.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "novra-stores/catalog_store.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

// 1 to 128 bytes of ASCII letters, digits, ".", "_" and "-", not "." or "..".
bool plain_root_id(std::string_view id);

// The index file of a root id that names one of the store's roots or is a
// plain name; none for any other id, which is never joined into a path.
std::optional<std::filesystem::path> index_file_path(const CatalogStore& store, std::string_view root_id);

// The cached list, loading it on first use. Missing or unreadable: empty,
// silently. Corrupt: reported, moved aside, empty. Valid until the next store
// operation.
const IndexTable& read_index_entries(CatalogStore& store, std::string_view root_id);
// Writes the list and caches it, even when the write fails.
[[nodiscard]] std::expected<void, StoreError> write_index_entries(CatalogStore& store, std::string_view root_id,
                                                    std::vector<IndexEntry> entries);
// Caches `entries` as the root's list without writing it: the list a running
// scan shows while it writes the index file through an IndexStream
// (index_journal.hpp), and the one that stream put in place.
void hold_index_entries(CatalogStore& store, std::string_view root_id, std::vector<IndexEntry> entries);

}  // namespace novra::stores
