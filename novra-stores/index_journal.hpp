#pragma once
// What a scan killed part way leaves beside a root's index file, and the
// next read of the index applies: the progress file of the scan that wrote
// the index as it went (IndexStream below), and the journal of the builds
// before it, which appended their batches to "<root id>.journal" in the
// index folder.
//
// Journal format, UTF-8 text, one record per line ("\n"):
//   novra-index-journal 1 <base>
//   <an IndexEntry as compact JSON>
//   ...
// <base> is the index file the journal applies to, "<inode> <size> <mtime ns>",
// or "none" when there was no index file. A journal whose base is not the
// index file as it is now (the file was written whole or replaced since) is
// stale and ignored. A line that does not parse (the torn tail of a killed
// append) ends the journal. The index file itself keeps its format: a
// reader that knows nothing of journals reads it as it always did.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "novra-stores/index_entry.hpp"
#include "novra-stores/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace novra::stores {

std::filesystem::path index_journal_path(const std::filesystem::path& index_file);

// What the journal and the progress file that apply to the index file as it
// is now hold, the journal's entries first; none when neither applies.
std::vector<IndexEntry> read_index_journal(const std::filesystem::path& index_file);

// The list a reader sees: the journal's entries in their order (a later one
// of the same relPath in place of an earlier one), then the entries of
// `base` whose relPath the journal does not hold, in their order.
std::vector<IndexEntry> apply_index_journal(std::vector<IndexEntry> base, std::vector<IndexEntry> journal);

void remove_index_journal(const std::filesystem::path& index_file);

// A root's index file written once, as a scan lists it. The entries go, in
// order and in the index file's own format, to a progress file beside it,
// "<root id>.json.scan-<base>" (<base> the index file it started from,
// "<inode>-<size>-<mtime ns>", or "none"); the finished file takes the index
// file's place in one rename. Until then a program killed part way leaves it,
// and reading the index applies its complete entries as it would a
// journal's, as long as the index file is still the one it started from. A
// reader that knows nothing of it reads the index file as before the scan.
class IndexStream {
 public:
  // Starts the progress file over the index file as it is now, removing the
  // ones that earlier scans of the same root left.
  [[nodiscard]] static std::expected<IndexStream, StoreError> start(const std::filesystem::path& index_file);

  // Writes `entries` after the ones written so far; what was written is seen
  // by a reader once this returns, whatever then happens to this process.
  [[nodiscard]] std::expected<void, StoreError> append(std::span<const IndexEntry> entries);
  // What was appended survives a crash of the system too.
  [[nodiscard]] std::expected<void, StoreError> sync();
  // Closes the list, syncs it and renames it over the index file. The stream
  // is done afterwards, whatever the outcome.
  [[nodiscard]] std::expected<void, StoreError> finish();

  std::size_t size() const { return count_; }

 private:
  IndexStream(std::filesystem::path index_file, std::filesystem::path path, platform::UniqueFd fd)
      : index_file_(std::move(index_file)), path_(std::move(path)), fd_(std::move(fd)) {}
  [[nodiscard]] std::expected<void, StoreError> put(std::string_view bytes);

  std::filesystem::path index_file_;
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::size_t count_ = 0;
};

// Whether a journal or a progress file lies beside the index file: the list
// read holds entries the index file lacks until it is written whole.
bool index_progress_pending(const std::filesystem::path& index_file);

// Removes every progress file of the index file, applying or not.
void remove_index_streams(const std::filesystem::path& index_file);

}  // namespace novra::stores
