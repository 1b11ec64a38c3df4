#pragma once
// The artist vault as one service: its scopes' stores, each scope's scan and
// sync state, the revision of its change announcements, and what it needs
// from the rest of the program (events, the runtime its tasks and timers run
// on, the hooks), all given at construction. The engine's operations take
// the service; it outlives every task it starts, because the runtime stops
// and joins them before the service goes.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "novra-vault/vault_events.hpp"
#include "novra-vault/vault_hooks.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::platform {
class Runtime;
}

namespace novra::vault {

struct VaultScanState;
struct VaultSyncState;

struct VaultDeps {
  std::shared_ptr<VaultScopes> scopes;
  // None: nothing is told.
  std::shared_ptr<VaultEvents> events;
  platform::Runtime& runtime;
  VaultHooks hooks = {};
  // Runs on the scan's threads before each file is read; a test's way to make
  // a read fail. Empty in the program.
  std::function<void(const std::filesystem::path& file)> before_scan_read = {};
};

class VaultService {
 public:
  explicit VaultService(VaultDeps deps);
  ~VaultService();
  VaultService(const VaultService&) = delete;
  VaultService& operator=(const VaultService&) = delete;

  VaultScopes& scopes() { return *scopes_; }
  SharedCatalog store(std::string_view scope) { return scopes_->store(scope); }
  platform::Runtime& runtime() { return runtime_; }
  const VaultHooks& hooks() const { return hooks_; }
  const std::function<void(const std::filesystem::path&)>& before_scan_read() const { return before_scan_read_; }

  // Raises the revision and announces that the vault's stores changed.
  void changed();
  void progress(const ScanProgress& progress);
  void warn(std::string_view message);
  std::uint64_t revision() const { return revision_.load(); }

  // The scope's records, made on first use and kept for the service's life.
  std::shared_ptr<VaultScanState> scan_state(std::string_view scope);
  std::shared_ptr<VaultSyncState> sync_state(std::string_view scope);

  // The scope's root watchers and state sync, or the hooks standing in for
  // them; the time of the scope's last sync pass (0 before the first).
  void watch_roots(const std::string& scope);
  void start_sync(const std::string& scope);
  std::int64_t last_sync_ms(const std::string& scope);

 private:
  std::shared_ptr<VaultScopes> scopes_;
  std::shared_ptr<VaultEvents> events_;
  platform::Runtime& runtime_;
  VaultHooks hooks_;
  std::function<void(const std::filesystem::path&)> before_scan_read_;
  std::atomic<std::uint64_t> revision_{0};
  std::mutex records_mutex_;  // guards scans_ and syncs_
  std::map<std::string, std::shared_ptr<VaultScanState>, std::less<>> scans_;
  std::map<std::string, std::shared_ptr<VaultSyncState>, std::less<>> syncs_;
};

}  // namespace novra::vault
