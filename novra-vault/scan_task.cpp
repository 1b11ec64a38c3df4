#include "novra-vault/scan_task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "novra-assets/file_bytes.hpp"
#include "novra-assets/hash.hpp"
#include "novra-assets/model_stats.hpp"
#include "novra-assets/sniff.hpp"
#include "novra-assets/thumb.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-core/vault_scope.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/index_journal.hpp"
#include "novra-vault/asset_kinds.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_readers.hpp"
#include "novra-vault/scan_walk.hpp"
#include "novra-vault/vault_asset.hpp"
#include "novra-vault/vault_scopes.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace fs = std::filesystem;
using core::AssetKind;
using core::Hydration;
using core::ThumbState;
using stores::IndexEntry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBlake3Prefix = "blake3:";

bool image_like(AssetKind k) {
  return k == AssetKind::image || k == AssetKind::texture || k == AssetKind::layered || k == AssetKind::vector;
}

std::string lower_ext(std::string_view rel) {
  auto dot = rel.rfind('.');
  if (dot == std::string_view::npos) return "";
  return core::unicode_lower(rel.substr(dot + 1));
}

bool fake_placeholder(const fs::path& path) {
  const char* v = std::getenv(kFakePlaceholderEnv);
  if (!v || !*v || !core::valid_utf8(v)) return false;
  return core::utf8_lossy(path.native()).find(v) != std::string::npos;
}

std::string root_display_name(const std::string& root_path) {
  std::string name = core::utf8_lossy(fs::path(root_path).filename().native());
  return name.empty() ? core::utf8_lossy(root_path) : name;
}

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

struct ScopeRoots {
  std::vector<stores::VaultRoot> roots;
  fs::path thumb_dir;
};

ScopeRoots copy_roots(VaultService& vault, const std::string& scope) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  ScopeRoots out{catalog->value.roots, {}};
  out.thumb_dir = vault_thumbs_write_dir(out.roots);
  return out;
}

struct PreviousEntries {
  std::map<std::string, IndexEntry> by_path;
  // Some came from what a killed scan left beside the index file, which the
  // index file lacks until it is written whole.
  bool pending = false;
};

PreviousEntries previous_entries(VaultService& vault, const std::string& scope, const std::string& root_id) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  PreviousEntries out;
  for (const IndexEntry& e : stores::read_index_entries(catalog->value, root_id)) out.by_path.emplace(e.relPath, e);
  if (auto path = stores::index_file_path(catalog->value, root_id)) out.pending = stores::index_progress_pending(*path);
  return out;
}

IndexEntry placeholder_entry(const ScanCandidate& c, const std::string& rel, const std::string& ext,
                             const std::map<std::string, std::string>& placeholder_ids, std::int64_t scan_start_ms) {
  IndexEntry e;
  e.relPath = rel;
  e.sizeBytes = c.size;
  e.mtimeMs = c.mtime_ms;
  e.hydration = Hydration::placeholder;
  e.kind = vault_asset_kind(ext, false);
  e.ext = ext;
  e.thumbState = ThumbState::cloudOnly;
  e.indexedAtMs = scan_start_ms;
  if (auto facts = read_file_facts(c.path); facts && facts->created)
    e.fileIdHint = fmt::format("ctime:{}/sz:{}", *facts->created, facts->size);
  auto known = e.fileIdHint ? placeholder_ids.find(*e.fileIdHint) : placeholder_ids.end();
  e.id = known != placeholder_ids.end() ? known->second : core::vault_path_id(rel, c.size);
  return e;
}

// The thumbnail of a file read already; see vault_scan_make_thumb.
void make_thumb_from(IndexEntry& entry, const fs::path& file, std::span<const std::uint8_t> bytes,
                     const fs::path& thumb_dir);

IndexEntry fresh_entry(const ScanCandidate& c, const std::string& rel, const std::string& ext, bool index_only,
                       const fs::path& thumb_dir, std::int64_t scan_start_ms) {
  IndexEntry e;
  e.relPath = rel;
  e.sizeBytes = c.size;
  e.mtimeMs = c.mtime_ms;
  e.hydration = (c.attributes & kPinnedAttribute) ? Hydration::pinned : Hydration::hydrated;
  auto role = vault_texture_role(rel);
  if (role) {
    e.channelRole = role->role;
    e.materialKey = role->material_key;
  }
  e.kind = vault_asset_kind(ext, role.has_value());
  e.ext = ext;
  e.thumbState = ThumbState::pending;
  e.indexedAtMs = scan_start_ms;
  // A file whose content is looked at beyond its hash is read whole, once,
  // and the hash, the statistics, the sniff and the thumbnail all come from
  // those bytes; any other file is only hashed, streamed. Past
  // kScanWholeReadLimit the readers read the file themselves.
  const bool looked_at = image_like(e.kind) || (e.kind == AssetKind::model && e.sizeBytes <= kModelStatsSizeLimit);
  std::optional<std::vector<std::uint8_t>> content;
  std::expected<std::string, std::error_code> hash;
  if (looked_at && c.size <= kScanWholeReadLimit) {
    auto read = assets::read_whole_file(c.path);
    if (read) {
      content = std::move(*read);
      hash = assets::blake3_hex(*content);
    } else {
      hash = std::unexpected(read.error());
    }
  } else {
    hash = assets::asset_hash_file(c.path);
  }
  if (!hash) {
    e.id = core::vault_path_id(rel, c.size);
    e.error = "hash: " + os_error_text(hash.error());
    e.thumbState = ThumbState::failed;
    return e;
  }
  e.id = std::string(kBlake3Prefix) + *hash;
  e.hashedAtMs = scan_start_ms;
  if (e.kind == AssetKind::model) {
    if (e.sizeBytes <= kModelStatsSizeLimit) {
      auto stats = content ? assets::asset_model_stats(c.path, *content, ext) : assets::asset_model_stats(c.path, ext);
      if (stats) {
        e.triCount = stats->triCount;
        e.meshCount = stats->meshCount;
      } else {
        e.error = "stats: " + stats.error().text;
      }
    }
    return e;
  }
  if (!image_like(e.kind)) return e;
  auto sniff = content ? assets::asset_sniff(c.path, *content, ext) : assets::asset_sniff(c.path, ext);
  if (!sniff) {
    e.error = "sniff: " + sniff.error().text;
  } else if (const auto* facts = std::get_if<assets::AssetSniff>(&*sniff)) {
    e.width = facts->width;
    e.height = facts->height;
    e.channels = facts->channels;
    e.bitDepth = facts->bitDepth;
    e.hdr = facts->hdr;
  }
  if (!index_only) {
    if (content)
      make_thumb_from(e, c.path, *content, thumb_dir);
    else
      vault_scan_make_thumb(e, c.path, thumb_dir);
  }
  return e;
}

std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool stopping(const ScanJob& job) { return job.stop && job.stop->aborted(); }

// The previous entries the walk has not met yet: listed after the entries
// made so far, they keep a file from leaving the index in the middle of a
// scan.
std::vector<IndexEntry> unmet_entries(const std::vector<IndexEntry>& entries,
                                      const std::map<std::string, IndexEntry>& previous) {
  std::vector<IndexEntry> rest;
  if (previous.empty()) return rest;
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const IndexEntry& e : entries) seen.insert(e.relPath);
  for (const auto& [rel, e] : previous)
    if (!seen.contains(rel)) rest.push_back(e);
  return rest;
}

std::vector<IndexEntry> visible_list(const std::vector<IndexEntry>& entries, std::vector<IndexEntry> rest) {
  std::vector<IndexEntry> list;
  list.reserve(entries.size() + rest.size());
  list = entries;
  list.insert(list.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return list;
}

// A root's index as one scan writes it: the entries go to the index's
// progress file in walk order as batches fill, and the file takes the index
// file's place at the end, so the index is written once whatever the number
// of batches. The progress file starts with the first batch, so a scan that
// changes nothing writes nothing. Should the stream fail, the end writes the
// whole list instead; a failed whole write is left to the next scan.
class RootIndexWriter {
 public:
  RootIndexWriter(VaultService& vault, const std::string& scope, const std::string& root_id)
      : vault_(vault), scope_(scope), root_id_(root_id) {}

  // The entries listed so far reach the progress file, the store shows them
  // followed by the previous entries not met yet, and storeChanged goes out.
  void batch(const std::vector<IndexEntry>& entries, const std::map<std::string, IndexEntry>& previous) {
    // A sync commits the file system's journal, which waits for every
    // thumbnail written before it: once in a batch interval, a crash of the
    // system loses at most that much, and a killed program nothing.
    if (stream_to(entries) && ms_since(last_sync_) >= kScanBatchIntervalMs) {
      if (!stream_->sync()) drop_stream();
      last_sync_ = Clock::now();
    }
    std::vector<IndexEntry> list = visible_list(entries, unmet_entries(entries, previous));
    {
      SharedCatalog catalog = vault_.store(scope_);
      std::lock_guard lock(catalog->mutex);
      stores::hold_index_entries(catalog->value, root_id_, std::move(list));
    }
    vault_.changed();
  }

  // `entries` then the previous entries not met (none at the end of a whole
  // walk) become the root's index.
  void finish(const std::vector<IndexEntry>& entries, const std::map<std::string, IndexEntry>& previous) {
    std::vector<IndexEntry> rest = unmet_entries(entries, previous);
    std::vector<IndexEntry> list = visible_list(entries, rest);
    bool streamed = stream_to(entries) && stream_->append(rest).has_value();
    SharedCatalog catalog = vault_.store(scope_);
    std::lock_guard lock(catalog->mutex);
    if (streamed) streamed = stream_->finish().has_value();
    stream_.reset();
    if (streamed)
      stores::hold_index_entries(catalog->value, root_id_, std::move(list));
    else
      (void)stores::write_index_entries(catalog->value, root_id_, std::move(list));
  }

 private:
  // Starts the stream when there is none and appends the entries it lacks;
  // false once it has failed.
  bool stream_to(const std::vector<IndexEntry>& entries) {
    if (failed_) return false;
    if (!stream_) {
      SharedCatalog catalog = vault_.store(scope_);
      std::lock_guard lock(catalog->mutex);
      auto path = stores::index_file_path(catalog->value, root_id_);
      std::optional<stores::IndexStream> started;
      if (path) {
        if (auto s = stores::IndexStream::start(*path)) started.emplace(std::move(*s));
      }
      if (!started) {
        failed_ = true;
        return false;
      }
      stream_ = std::move(started);
    }
    if (!stream_->append(std::span(entries).subspan(stream_->size()))) {
      drop_stream();
      return false;
    }
    return true;
  }

  void drop_stream() {
    stream_.reset();
    failed_ = true;
  }

  VaultService& vault_;
  const std::string& scope_;
  const std::string& root_id_;
  std::optional<stores::IndexStream> stream_;
  bool failed_ = false;
  Clock::time_point last_sync_ = Clock::now();
};

bool unchanged_file(const IndexEntry& prev, const ScanCandidate& c) {
  // An entry indexed before inodes were kept matches on size and time alone.
  return prev.sizeBytes == c.size && prev.mtimeMs == c.mtime_ms && (!prev.inode || *prev.inode == c.inode);
}

struct RootScan {
  // When the recent-change window of the last file held back ends (Unix ms).
  std::optional<std::int64_t> held_until;
  // Whether the root's index was written.
  bool changed = false;
};

// What one candidate needs: nothing (held back), an entry that is already
// made, or reading: a fresh entry or the thumbnail of an unchanged one.
struct Planned {
  enum class Work { skip, ready, fresh, thumb };
  const ScanCandidate* candidate = nullptr;
  std::string rel;
  const IndexEntry* prev = nullptr;
  Work work = Work::skip;
  IndexEntry entry;
  // When the recent-change window of a file held back ends (Unix ms).
  std::optional<std::int64_t> held_until;
  bool done = false;
};

// What the scan knows of a root's files before reading any: read-only while
// the readers plan and read.
struct RootPlan {
  const ScanJob& job;
  const std::map<std::string, IndexEntry>& previous;
  const std::map<std::string, std::string>& placeholder_ids;
  const fs::path& thumb_dir;
  std::int64_t scan_start_ms;
};

void wait_while_paused(const ScanJob& job) {
  while (job.running.paused->load() && !stopping(job)) {
    if (job.stop) (void)job.stop->sleep_for(std::chrono::milliseconds(200));
    else std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Works out what a candidate needs and does it, on a reader thread. A stop
// leaves the file unread and `done` false.
void plan_and_read(const RootPlan& plan, const ScanCandidate& c, Planned& p) {
  const ScanJob& job = plan.job;
  p = Planned{};
  p.candidate = &c;
  p.rel = core::vault_normalize_path(core::utf8_lossy(c.rel));
  auto prev = plan.previous.find(p.rel);
  if (prev != plan.previous.end()) p.prev = &prev->second;
  if (fake_placeholder(c.path) || (c.attributes & kPlaceholderAttributeMask) != 0) {
    p.entry = placeholder_entry(c, p.rel, lower_ext(p.rel), plan.placeholder_ids, plan.scan_start_ms);
    p.entry.inode = c.inode;
    p.work = Planned::Work::ready;
  } else if (plan.scan_start_ms - c.mtime_ms < kRecentChangeWindowMs) {
    // Still being written, most likely: a later scan picks it up. A time
    // ahead of the clock owes no follow-up: the window would never end.
    if (c.mtime_ms <= plan.scan_start_ms) p.held_until = c.mtime_ms + kRecentChangeWindowMs;
    if (p.prev) {
      p.entry = *p.prev;
      p.work = Planned::Work::ready;
    }
  } else if (p.prev && unchanged_file(*p.prev, c)) {
    p.entry = *p.prev;
    p.entry.inode = c.inode;
    p.work = !job.index_only && p.entry.thumbState == ThumbState::pending && image_like(p.entry.kind)
                 ? Planned::Work::thumb
                 : Planned::Work::ready;
  } else {
    p.work = Planned::Work::fresh;
  }
  if (p.work == Planned::Work::fresh || p.work == Planned::Work::thumb) {
    // A pause holds the readers too, before their next file.
    wait_while_paused(job);
    if (stopping(job)) return;
    if (const auto& hook = job.vault->before_scan_read()) hook(c.path);
    if (p.work == Planned::Work::fresh) {
      p.entry = fresh_entry(c, p.rel, lower_ext(p.rel), job.index_only, plan.thumb_dir, plan.scan_start_ms);
      p.entry.inode = c.inode;
    } else {
      vault_scan_make_thumb(p.entry, c.path, plan.thumb_dir);
    }
  }
  p.done = true;
}

// Scans one root. Files whose size, time and inode match their previous entry
// are not read; the others are read by worker threads up to
// kScanReadAheadFiles candidates ahead of the listing, which takes their
// entries in walk order on this thread, so that the readers read on while a
// batch is written. The index is written only when an entry differs from the
// one stored or one is gone (or the previous list came partly from a killed
// scan's progress): from the first batch on, the listed entries stream to the
// index's progress file as batches fill, and the file takes the index file's
// place, complete, at the end. A scan that stops saves what it listed, so the
// next one only stats those files.
RootScan scan_root(ScanJob& job, const stores::VaultRoot& root, const fs::path& thumb_dir) {
  const std::string display = root_display_name(root.path);
  const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), kScanWorkersMax);
  ScanReaders readers(workers - 1);
  std::vector<ScanCandidate> candidates = scan_walk_root(fs::path(root.path), workers > 1 ? &readers : nullptr);
  PreviousEntries read = previous_entries(*job.vault, job.scope, root.id);
  std::map<std::string, IndexEntry> previous = std::move(read.by_path);
  std::map<std::string, std::string> placeholder_ids;
  for (const auto& [rel, e] : previous)
    if (e.id.starts_with("pv1:") && e.fileIdHint) placeholder_ids.emplace(*e.fileIdHint, e.id);

  RootScan result;
  RootIndexWriter index(*job.vault, job.scope, root.id);
  std::vector<IndexEntry> out;
  out.reserve(candidates.size());
  // The previous entries this walk met again, and the entries that differ
  // from what the index holds and are not written yet.
  std::unordered_set<const IndexEntry*> met;
  bool differs = false;
  // Where in `out` the entries that differ and are not saved yet are.
  std::vector<std::size_t> unsaved;
  std::int64_t last_write_ms = 0;
  Clock::time_point last_batch = Clock::now();
  Clock::time_point last_progress = Clock::now() - std::chrono::seconds(1);
  const std::int64_t scan_start_ms = core::now_unix_ms();
  const std::size_t total = candidates.size();
  std::size_t n = 0;
  bool batched = false;
  bool stopped = false;
  const RootPlan plan{job, previous, placeholder_ids, thumb_dir, scan_start_ms};
  const std::size_t window = std::min(std::max<std::size_t>(total, 1), kScanReadAheadFiles);
  std::vector<Planned> slots(window);
  readers.in_order(
      total, window, [&](std::size_t i) { plan_and_read(plan, candidates[i], slots[i % window]); },
      [&](std::size_t i) {
        Planned& p = slots[i % window];
        ++n;
        wait_while_paused(job);
        if (stopping(job) || !p.done) {
          stopped = true;
          return false;
        }
        if (p.held_until) result.held_until = std::max(result.held_until.value_or(0), *p.held_until);
        if (p.work == Planned::Work::skip) return true;
        const ScanCandidate& c = *p.candidate;
        IndexEntry entry = std::move(p.entry);
        if (p.rel == c.rel)
          entry.relPathBytes.reset();
        else
          entry.relPathBytes.emplace(c.rel.begin(), c.rel.end());
        if (!p.prev || !met.insert(p.prev).second || entry != *p.prev) {
          differs = true;
          unsaved.push_back(out.size());
        }
        out.push_back(std::move(entry));
        if (ms_since(last_progress) >= kProgressSpacingMs) {
          ScanProgress progress = job.task;
          progress.label = fmt::format("Scanning {} — {}/{}", display, n, total);
          progress.fraction =
              static_cast<float>(static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(total, 1)));
          progress.phase = ScanPhase::running;
          job.vault->progress(progress);
          last_progress = Clock::now();
        }
        // A batch streams only its own entries to the index file, but it copies
        // the whole list into the store for readers, so batches grow with the
        // list: the copies cost a bounded multiple of its size and at most a
        // tenth of the scan's time.
        const std::size_t batch_entries = std::max(kScanBatchEntries, out.size() / kScanBatchGrowth);
        const std::int64_t batch_interval_ms = std::max(kScanBatchIntervalMs, 10 * last_write_ms);
        if (unsaved.size() >= batch_entries || (!unsaved.empty() && ms_since(last_batch) >= batch_interval_ms)) {
          const Clock::time_point write_start = Clock::now();
          index.batch(out, previous);
          batched = true;
          last_write_ms = ms_since(write_start);
          unsaved.clear();
          last_batch = Clock::now();
        }
        return true;
      });
  if (stopped) {
    if (!unsaved.empty() || batched) {
      index.finish(out, previous);
      job.vault->changed();
      result.changed = true;
    }
    result.held_until.reset();
    return result;
  }
  // Entries of files that are gone, moved or hidden leave the index.
  if (differs || read.pending || met.size() != previous.size()) {
    index.finish(out, {});
    result.changed = true;
  }
  return result;
}

}  // namespace

namespace {

void take_thumb(IndexEntry& entry, std::expected<assets::AssetThumb, assets::AssetError> thumb) {
  if (!thumb) {
    entry.thumbState = ThumbState::failed;
    entry.error = "thumb: " + thumb.error().text;
    return;
  }
  entry.thumbRel = thumb->thumbRel;
  entry.thumbState = ThumbState::ready;
}

void make_thumb_from(IndexEntry& entry, const fs::path& file, std::span<const std::uint8_t> bytes,
                     const fs::path& thumb_dir) {
  if (!entry.id.starts_with(kBlake3Prefix)) return;
  take_thumb(entry, assets::asset_make_thumb(file, bytes, entry.ext,
                                             std::string_view(entry.id).substr(kBlake3Prefix.size()), kThumbMaxEdge,
                                             thumb_dir));
}

}  // namespace

void vault_scan_make_thumb(IndexEntry& entry, const fs::path& file, const fs::path& thumb_dir) {
  if (!entry.id.starts_with(kBlake3Prefix)) return;
  take_thumb(entry, assets::asset_make_thumb(file, entry.ext, std::string_view(entry.id).substr(kBlake3Prefix.size()),
                                             kThumbMaxEdge, thumb_dir));
}

namespace {

void run_scan(ScanJob& job) {
  std::optional<std::int64_t> held_until;
  bool changed = false;
  ScopeRoots scope_roots = copy_roots(*job.vault, job.scope);
  for (const stores::VaultRoot& root : scope_roots.roots) {
    if (job.root_id && root.id != *job.root_id) continue;
    if (stopping(job)) break;
    RootScan scanned = scan_root(job, root, scope_roots.thumb_dir);
    changed = changed || scanned.changed;
    if (scanned.held_until) held_until = std::max(held_until.value_or(0), *scanned.held_until);
  }
  if (stopping(job)) {
    // The program is shutting down: no follow-up scan, no announcement.
    std::lock_guard lock(job.state->running_mutex);
    job.state->running.reset();
    return;
  }
  vault_scan_finish(*job.vault, job.scope, job.task, changed);
  if (held_until) vault_scan_follow_up(*job.vault, job.scope, *held_until);
}

}  // namespace

void vault_scan_task(ScanJob job) {
  // The runtime would swallow an exception and leave the scope running for
  // good: every later request would be queued behind a scan that is gone.
  try {
    run_scan(job);
  } catch (const std::exception& e) {
    vault_scan_failed(*job.vault, job.scope, job.task, e.what());
  } catch (...) {
    vault_scan_failed(*job.vault, job.scope, job.task, "unknown error");
  }
}

}  // namespace novra::vault
