/*
 * Keeps the scan and sync records of each scope, numbers change announcements and passes events on
 * when a listener was given. Records are made on first request under one mutex and shared by
 * pointer, so callers work on them without holding that mutex. Watching and syncing go to a hook
 * when one is set, else to the built-in functions.
 */
#include "novra-vault/vault_service.hpp"

#include "novra-vault/root_watch.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_sync.hpp"

namespace novra::vault {
namespace {

// The caller holds records_mutex_: find and emplace must be one step, or two threads could each
// make a record for the same scope.
template <typename Record>
std::shared_ptr<Record> record_of(std::map<std::string, std::shared_ptr<Record>, std::less<>>& records,
                                  std::string_view scope) {
  if (auto it = records.find(scope); it != records.end()) return it->second;
  auto record = std::make_shared<Record>();
  records.emplace(std::string(scope), record);
  return record;
}

}  // namespace

VaultService::VaultService(VaultDeps deps)
    : scopes_(deps.scopes ? std::move(deps.scopes) : std::make_shared<VaultScopes>()),
      events_(std::move(deps.events)),
      runtime_(deps.runtime),
      hooks_(std::move(deps.hooks)),
      before_scan_read_(std::move(deps.before_scan_read)) {}

// The timers and watchers of the records call back into the service: they
// stop before it goes, outside the records lock (a watcher waits for its
// handler to return).
VaultService::~VaultService() {
  std::map<std::string, std::shared_ptr<VaultScanState>, std::less<>> scans;
  std::map<std::string, std::shared_ptr<VaultSyncState>, std::less<>> syncs;
  {
    std::lock_guard lock(records_mutex_);
    scans.swap(scans_);
    syncs.swap(syncs_);
  }
  for (auto& [scope, scan] : scans) {
    {
      std::lock_guard lock(scan->follow_up_mutex);
      scan->follow_up.cancel();
    }
    // Declared outside the inner block, so the watchers are destroyed at the end of the loop pass,
    // after watchers_mutex is released. Destroying them under it could deadlock with a handler
    // that wants the same mutex.
    std::vector<std::unique_ptr<platform::FileWatcher>> watchers;
    {
      std::lock_guard lock(scan->watchers_mutex);
      watchers.swap(scan->watchers);
    }
  }
  for (auto& [scope, sync] : syncs) {
    {
      std::lock_guard lock(sync->ticker_mutex);
      sync->ticker.cancel();
    }
    std::unique_ptr<platform::FileWatcher> watcher;
    {
      std::lock_guard lock(sync->watcher_mutex);
      watcher = std::move(sync->state_watcher);
    }
  }
}

void VaultService::changed() {
  // fetch_add returns the old value, so the first announcement carries 1. Concurrent callers get
  // different numbers, and the revision rises even when nobody listens.
  std::uint64_t revision = revision_.fetch_add(1) + 1;
  if (events_) events_->store_changed(revision);
}

void VaultService::progress(const ScanProgress& progress) {
  if (events_) events_->scan_progress(progress);
}

void VaultService::warn(std::string_view message) {
  if (events_) events_->warning(message);
}

std::shared_ptr<VaultScanState> VaultService::scan_state(std::string_view scope) {
  std::lock_guard lock(records_mutex_);
  return record_of(scans_, scope);
}

std::shared_ptr<VaultSyncState> VaultService::sync_state(std::string_view scope) {
  std::lock_guard lock(records_mutex_);
  return record_of(syncs_, scope);
}

void VaultService::watch_roots(const std::string& scope) {
  // A set hook replaces the built-in watcher entirely; the two never both run for one call.
  if (hooks_.watch_roots) return hooks_.watch_roots(scope);
  vault_watch_roots(*this, scope);
}

void VaultService::start_sync(const std::string& scope) {
  if (hooks_.start_sync) return hooks_.start_sync(scope);
  vault_start_sync(*this, scope);
}

std::int64_t VaultService::last_sync_ms(const std::string& scope) {
  if (hooks_.last_sync_ms) return hooks_.last_sync_ms(scope);
  return vault_last_sync_ms(*this, scope);
}

}  // namespace novra::vault
