/*
 * Keeps a scope's sync going by two routes: a watcher on the library's state folder and a ticker
 * that looks for local changes marked dirty. Both end in vault_sync_pass, which updates the
 * catalog's clock, records the pass and announces a change. The routes meet in one shared record
 * per scope, held by a registry in the managed state. vault_start_sync sets both up without
 * running a pass itself.
 */
#include "src/vault/vault_sync.hpp"

#include <filesystem>
#include <map>
#include <optional>

#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/device_clock.hpp"
#include "platform/debounce.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/app/vault_scopes.hpp"

namespace novra::app::vault {
namespace {

namespace fs = std::filesystem;

// Sets a one-shot timer that arms itself again after each tick, so one call keeps the ticker going
// as long as the record lives.
void arm_ticker(platform::Runtime& runtime, const AppHandle& app, const std::string& scope,
                const std::shared_ptr<VaultSyncState>& record) {
  std::lock_guard lock(record->ticker_mutex);
  // Weak: the record owns the timer, not the other way round.
  record->ticker = runtime.call_after(
      kTickerPeriod, [&runtime, app = AppHandle(app), scope, weak = std::weak_ptr<VaultSyncState>(record)]() mutable {
        auto alive = weak.lock();
        if (!alive) return;
        std::int64_t dirty = alive->dirty_at_ms.load();
        // Each new mark overwrites the time, so the delay counts from the latest one: after marks
        // at 1000 and 1400, the pass is due at 1400 plus the delay. Zero means nothing is waiting.
        if (dirty > 0 && core::now_unix_ms() - dirty >= kDirtySyncDelayMs) vault_sync_pass(app, scope);
        arm_ticker(runtime, app, scope, alive);
      });
}

std::optional<fs::path> state_folder(AppHandle& app, const std::string& scope) {
  if (!app.state) return std::nullopt;
  auto state = app.state->get<AppState>();
  if (!state) return std::nullopt;
  SharedCatalog catalog = vault_store_for_scope(*state->shared, scope);
  std::lock_guard lock(catalog->mutex);
  return stores::library_state_dir(catalog->value.roots);
}

}  // namespace

VaultSyncState::~VaultSyncState() { ticker.cancel(); }

// Callers with the same scope get the same record, created on first use. Without managed state,
// each call gets a fresh record that nobody else sees.
std::shared_ptr<VaultSyncState> vault_sync_state(const AppHandle& app, const std::string& scope) {
  if (!app.state) return std::make_shared<VaultSyncState>();
  auto registry = app.state->get_or_manage<VaultSyncRegistry>();
  std::lock_guard lock(registry->mutex);
  auto it = registry->scopes.find(scope);
  if (it == registry->scopes.end()) it = registry->scopes.emplace(scope, std::make_shared<VaultSyncState>()).first;
  return it->second;
}

void mark_vault_dirty(const AppHandle& app, const std::string& scope) {
  vault_sync_state(app, scope)->dirty_at_ms.store(core::now_unix_ms());
}

std::int64_t vault_last_sync_ms(const AppHandle& app, const std::string& scope) {
  return vault_sync_state(app, scope)->last_sync_ms.load();
}

void vault_start_sync(AppHandle& app, const std::string& scope) {
  auto record = vault_sync_state(app, scope);
  platform::Runtime& runtime = tasks_of(app).runtime();
  std::optional<fs::path> folder = state_folder(app, scope);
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
    // When the path cannot be resolved, the folder is watched under its plain name.
    if (ec) watched = *folder;
    // Goes with the watcher that holds it, and a pending pass with it.
    auto settle = std::make_shared<platform::Debounce>(runtime, kStateQuietPeriod,
                                                        [app, scope]() mutable { vault_sync_pass(app, scope); });
    auto watcher = platform::FileWatcher::create([settle](std::expected<platform::WatchEvent, platform::PlatformError> event) {
      if (event) settle->poke();
    });
    // The old watcher gives way only to one that is already watching; if creation or watching
    // fails, it stays in place.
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
  // The flag turns true once per record, so repeated starts replace the watcher but never add a
  // second ticker.
  if (record->ticker_started.compare_exchange_strong(expected, true)) arm_ticker(runtime, app, scope, record);
}

void vault_sync_pass(AppHandle& app, const std::string& scope) {
  auto record = vault_sync_state(app, scope);
  // Cleared before the work, so that a mark set during the pass survives and brings another pass.
  record->dirty_at_ms.store(0);
  if (app.state) {
    if (auto state = app.state->get<AppState>()) {
      SharedCatalog catalog = vault_store_for_scope(*state->shared, scope);
      std::lock_guard lock(catalog->mutex);
      stores::raise_hlc_from_library(catalog->value, core::now_unix_ms());
    }
  }
  record->last_sync_ms.store(core::now_unix_ms());
  record->passes.fetch_add(1);
  emit_vault_changed(app);
}

}  // namespace novra::app::vault
