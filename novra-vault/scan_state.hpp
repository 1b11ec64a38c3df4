#pragma once
// Each vault scope's scan state, kept by the vault service: the running scan
// (at most one per scope), the requests queued while it runs and when the
// last scan finished. Records are made on first use and never removed; they
// go with the service.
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
#include "platform/runtime.hpp"

namespace novra::vault {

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

// The running scan's task id, read under its lock.
std::optional<std::string> running_scan_task_id(VaultScanState& state);

}  // namespace novra::vault
