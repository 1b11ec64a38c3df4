#pragma once
// Each vault scope's scan state, in a registry kept in the managed state: the
// running scan (at most one per scope), the requests queued while it runs and
// when the last scan finished. Records are made on first use and never
// removed; they go with the managed state.
//
// Lock order: a scope's store lock before any of these; no two of the locks
// here are held at once.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_watcher.hpp"
#include "src/app/app_handle.hpp"
#include "platform/runtime.hpp"

namespace novra::app::vault {

struct RunningScan {
  std::string task_id;
  // Shared with the scan thread, which reads it before each file.
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
};

struct VaultScanState {
  std::mutex running_mutex;
  std::optional<RunningScan> running;
  std::mutex pending_mutex;
  std::set<std::string> pending;  // root ids, "*" for a request of every root
  std::atomic<std::int64_t> last_scan_ms{0};
  // The root watchers of the current generation; dropping one stops it.
  // Dropping the last of them drops the generation's debounce too.
  std::mutex watchers_mutex;
  std::vector<std::unique_ptr<platform::FileWatcher>> watchers;
  // The one scan owed to files that the recent-change window held back; a
  // later scan replaces it with its own.
  std::mutex follow_up_mutex;
  platform::TimerHandle follow_up;
};

struct VaultScanRegistry {
  std::mutex mutex;  // guards scopes
  std::map<std::string, std::shared_ptr<VaultScanState>, std::less<>> scopes;
};

// The scope's record in the app's registry. A handle without managed state
// gets a record of its own that nothing else shares.
std::shared_ptr<VaultScanState> vault_scan_state(const AppHandle& app, std::string_view scope);

// The running scan's task id, read under its lock.
std::optional<std::string> running_scan_task_id(VaultScanState& state);

}  // namespace novra::app::vault
