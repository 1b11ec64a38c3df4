#pragma once
// The journal beside a root's index file, "<root id>.journal" in the index
// folder: the entries a running scan made since the index file was last
// written whole, appended in batches so that a scan costs one whole write of
// the index at its end instead of one per batch, and a scan killed part way
// keeps what it appended.
//
// Format, UTF-8 text, one record per line ("\n"):
//   novra-index-journal 1 <base>
//   <an IndexEntry as compact JSON>
//   ...
// <base> is the index file the journal applies to, "<inode> <size> <mtime ns>",
// or "none" when there was no index file. A journal whose base is not the
// index file as it is now (the file was written whole or replaced since) is
// stale and ignored. A line that does not parse (the torn tail of a killed
// append) ends the journal. The index file itself keeps its format: a
// reader that knows nothing of journals reads it as it always did.
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "novra-stores/index_entry.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

std::filesystem::path index_journal_path(const std::filesystem::path& index_file);

// Appends `entries` (starting a new journal when there is none or it is
// stale) and syncs the journal file.
[[nodiscard]] std::expected<void, StoreError> append_index_journal(const std::filesystem::path& index_file,
                                                                   std::span<const IndexEntry> entries);

// The journal's entries when it applies to the index file as it is now;
// none otherwise.
std::vector<IndexEntry> read_index_journal(const std::filesystem::path& index_file);

// The list a reader sees: the journal's entries in their order (a later one
// of the same relPath in place of an earlier one), then the entries of
// `base` whose relPath the journal does not hold, in their order.
std::vector<IndexEntry> apply_index_journal(std::vector<IndexEntry> base, std::vector<IndexEntry> journal);

void remove_index_journal(const std::filesystem::path& index_file);

}  // namespace novra::stores
