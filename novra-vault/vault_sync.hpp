#pragma once
// Keeping a scope's running program in step with the library's shared state
// folder: every device writes its own document there, and a sync pass pulls
// this device's clock up to the largest reading any of them holds, so the
// next local edit wins over everything already seen, then tells the views to
// re-read. Passes follow a settled burst of changes in the folder (watcher)
// and, a few seconds later, every local edit (ticker).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_watcher.hpp"
#include "platform/runtime.hpp"

namespace novra::vault {

class VaultService;

inline constexpr std::chrono::milliseconds kStateQuietPeriod{500};
inline constexpr std::int64_t kDirtySyncDelayMs = 5000;
inline constexpr std::chrono::milliseconds kTickerPeriod{1000};

// One per scope, kept by the vault service for its life.
struct VaultSyncState {
  VaultSyncState() = default;
  ~VaultSyncState();
  VaultSyncState(const VaultSyncState&) = delete;
  VaultSyncState& operator=(const VaultSyncState&) = delete;

  std::mutex watcher_mutex;
  std::unique_ptr<platform::FileWatcher> state_watcher;  // behind watcher_mutex
  std::atomic<std::int64_t> dirty_at_ms{0};
  std::atomic<std::int64_t> last_sync_ms{0};
  std::atomic<bool> ticker_started{false};
  // The ticker's next run on the service's runtime, re-armed by each run.
  std::mutex ticker_mutex;
  platform::TimerHandle ticker;  // behind ticker_mutex
  // Counts passes; lets callers wait for one without guessing at times.
  std::atomic<std::uint64_t> passes{0};
};

// After a successful write of this device's state document.
void mark_vault_dirty(VaultService& vault, const std::string& scope);
// (Re)installs the state-folder watcher for the scope's library root, or stops
// it when there is none, and starts the scope's ticker once. Never fails.
void vault_start_sync(VaultService& vault, const std::string& scope);
void vault_sync_pass(VaultService& vault, const std::string& scope);
// The time of the scope's last pass, 0 before the first.
std::int64_t vault_last_sync_ms(VaultService& vault, const std::string& scope);

}  // namespace novra::vault
