#pragma once
// The scan thread's work: each selected root is walked, every candidate gets
// an index entry (the previous one when the file's size, time and inode are
// unchanged, a described placeholder for a cloud file, a hashed, measured,
// sniffed and thumbnailed one otherwise); once an entry differs from the
// index, the index file is written as the walk goes, in batches, and put in
// place complete at the end: written once, and only when something in it
// changed. Each batch announces storeChanged, and so
// does the end of a scan that wrote anything; a scan that changed nothing
// announces nothing. The store lock is held only to copy the roots, read the
// previous index and write it.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "novra-stores/index_entry.hpp"
#include "platform/abort_signal.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_events.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

inline constexpr std::int64_t kRecentChangeWindowMs = 10'000;
inline constexpr std::size_t kScanBatchEntries = 200;
inline constexpr std::int64_t kScanBatchIntervalMs = 3'000;
// Past kScanBatchEntries * kScanBatchGrowth entries, a batch waits for one
// changed entry in kScanBatchGrowth of those listed so far.
inline constexpr std::size_t kScanBatchGrowth = 8;
inline constexpr std::int64_t kProgressSpacingMs = 100;
// Files that need reading are read by a thread per core (at most
// kScanWorkersMax), at most kScanReadAheadFiles candidates ahead of the one
// being listed: enough for the readers to read on while a batch is written,
// few enough that a stopped scan has not read many files it does not list.
inline constexpr std::size_t kScanWorkersMax = 16;
inline constexpr std::size_t kScanReadAheadFiles = 4096;
inline constexpr std::uint64_t kModelStatsSizeLimit = 64ull * 1024 * 1024;
// Files up to this size whose content is looked at (pictures, models) are
// read whole once, for the hash and every reader after it.
inline constexpr std::uint64_t kScanWholeReadLimit = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kThumbMaxEdge = 512;
// A test hook: a file whose full path holds this variable's text counts as
// a cloud placeholder.
inline constexpr const char* kFakePlaceholderEnv = "NOVRA_VAULT_FAKE_PLACEHOLDER";

struct ScanJob {
  VaultService* vault = nullptr;
  std::string scope;
  std::optional<std::string> root_id;
  bool index_only = false;
  ScanProgress task;  // the template of every event of this scan
  RunningScan running;
  std::shared_ptr<VaultScanState> state;
  // Set by the runtime's shutdown: the scan saves what it has and ends.
  std::optional<platform::AbortSignal> stop;
};

// Ends with vault_scan_finish, or vault_scan_failed when the work throws.
void vault_scan_task(ScanJob job);

// For entries with a content hash: thumbRel and ready, or failed with the
// reason in `error`.
void vault_scan_make_thumb(stores::IndexEntry& entry, const std::filesystem::path& file,
                           const std::filesystem::path& thumb_dir);

}  // namespace novra::vault
