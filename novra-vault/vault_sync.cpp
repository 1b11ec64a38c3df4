/*
 * Runs sync passes for a scope from two triggers: a debounced watcher on the library's state
 * folder, and a repeating one-shot timer that looks for local edits old enough to sync. Both end
 * in the same pass, which raises the store's clock under the store lock and then announces the
 * change. The per-scope record carries the edit mark, the timer and the watcher between them.
 */
#include "novra-vault/vault_sync.hpp"

#include <filesystem>
#include <map>
#include <optional>

#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/device_clock.hpp"
#include "platform/debounce.hpp"
#include "platform/runtime.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace {

namespace fs = std::filesystem;

void arm_ticker(VaultService& vault, const std::string& scope, const std::shared_ptr<VaultSyncState>& record) {
  std::lock_guard lock(record->ticker_mutex);
  // Weak: the record owns the timer, not the other way round.
  record->ticker = vault.runtime().call_after(
      kTickerPeriod, [&vault, scope, weak = std::weak_ptr<VaultSyncState>(record)] {
        auto alive = weak.lock();
        if (!alive) return;
        std::int64_t dirty = alive->dirty_at_ms.load();
        // A mark of 0 means no edit is waiting. An edit marked at 10000 is synced by the first
        // tick at or after 15000, and a further edit at 12000 moves that to 17000.
        if (dirty > 0 && core::now_unix_ms() - dirty >= kDirtySyncDelayMs) vault_sync_pass(vault, scope);
        // Re-armed only after the pass, so ticker passes of one scope never overlap.
        arm_ticker(vault, scope, alive);
      });
}

std::optional<fs::path> state_folder(VaultService& vault, const std::string& scope) {
  SharedCatalog catalog = vault.store(scope);
  if (!catalog) return std::nullopt;
  std::lock_guard lock(catalog->mutex);
  // The path is returned by value, so the caller does its folder work without the store lock.
  return stores::library_state_dir(catalog->value.roots);
}

}  // namespace

VaultSyncState::~VaultSyncState() { ticker.cancel(); }

void mark_vault_dirty(VaultService& vault, const std::string& scope) {
  vault.sync_state(scope)->dirty_at_ms.store(core::now_unix_ms());
}

std::int64_t vault_last_sync_ms(VaultService& vault, const std::string& scope) {
  return vault.sync_state(scope)->last_sync_ms.load();
}

void vault_start_sync(VaultService& vault, const std::string& scope) {
  auto record = vault.sync_state(scope);
  std::optional<fs::path> folder = state_folder(vault, scope);
  if (!folder) {
    std::unique_ptr<platform::FileWatcher> old;
    {
      std::lock_guard lock(record->watcher_mutex);
      old = std::move(record->state_watcher);
    }
    // Dropped outside the lock: the watcher waits for its handler to return.
    old.reset();
  } else {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    fs::path watched = fs::canonical(*folder, ec);
    // Also covers a folder that could not be created: canonical fails on it and the path is used
    // as given.
    if (ec) watched = *folder;
    // Goes with the watcher that holds it, and a pending pass with it.
    auto settle = std::make_shared<platform::Debounce>(vault.runtime(), kStateQuietPeriod,
                                                        [&vault, scope] { vault_sync_pass(vault, scope); });
    auto watcher = platform::FileWatcher::create([settle](std::expected<platform::WatchEvent, platform::PlatformError> event) {
      if (event) settle->poke();
    });
    // The new watcher must be running before it takes the old one's place; if it cannot start, the
    // record is left as it was.
    if (watcher && (*watcher)->watch(watched, true)) {
      std::unique_ptr<platform::FileWatcher> old;
      {
        std::lock_guard lock(record->watcher_mutex);
        old = std::exchange(record->state_watcher, std::move(*watcher));
      }
      old.reset();
    }
  }
  bool expected = false;
  // Only the first call wins the exchange, so later calls, such as after a root change, do not
  // start a second ticker chain.
  if (record->ticker_started.compare_exchange_strong(expected, true)) arm_ticker(vault, scope, record);
}

void vault_sync_pass(VaultService& vault, const std::string& scope) {
  auto record = vault.sync_state(scope);
  // Cleared before the work: an edit marked during the pass keeps its mark and gets a pass of its
  // own.
  record->dirty_at_ms.store(0);
  if (SharedCatalog catalog = vault.store(scope)) {
    std::lock_guard lock(catalog->mutex);
    stores::raise_hlc_from_library(catalog->value, core::now_unix_ms());
  }
  record->last_sync_ms.store(core::now_unix_ms());
  record->passes.fetch_add(1);
  // Called after the store lock is released, so a listener can read the store.
  vault.changed();
}

}  // namespace novra::vault
