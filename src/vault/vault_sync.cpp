#include "src/vault/vault_sync.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/device_clock.hpp"
#include "platform/channel.hpp"
#include "src/app/app_state.hpp"
#include "src/app/vault_scopes.hpp"

namespace novra::app::vault {
namespace {

namespace fs = std::filesystem;
struct Wake {};
using Wakes = platform::Channel<Wake>;

// Closes the channel when the watcher that holds it is dropped, which ends
// that watcher's loop thread.
struct ChannelCloser {
  explicit ChannelCloser(std::shared_ptr<Wakes> c) : channel(std::move(c)) {}
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;
  ~ChannelCloser() { channel->close(); }
  std::shared_ptr<Wakes> channel;
};

std::mutex g_registry_mutex;
std::map<std::string, std::shared_ptr<VaultSyncState>, std::less<>>& registry() {
  static auto* map = new std::map<std::string, std::shared_ptr<VaultSyncState>, std::less<>>();
  return *map;
}

void state_watch_loop(std::shared_ptr<Wakes> channel, AppHandle app, std::string scope) {
  for (;;) {
    if (!channel->recv()) return;
    for (;;) {
      auto next = channel->recv_for(kStateQuietPeriod);
      if (next) continue;
      if (next.error() == platform::ChannelError::closed) return;
      break;
    }
    vault_sync_pass(app, scope);
  }
}

void sync_ticker(AppHandle app, std::string scope, std::shared_ptr<VaultSyncState> record) {
  for (;;) {
    std::this_thread::sleep_for(kTickerPeriod);
    std::int64_t dirty = record->dirty_at_ms.load();
    if (dirty > 0 && core::now_unix_ms() - dirty >= kDirtySyncDelayMs) vault_sync_pass(app, scope);
  }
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

std::shared_ptr<VaultSyncState> vault_sync_state(const std::string& scope) {
  std::lock_guard lock(g_registry_mutex);
  auto& map = registry();
  auto it = map.find(scope);
  if (it == map.end()) it = map.emplace(scope, std::make_shared<VaultSyncState>()).first;
  return it->second;
}

void mark_vault_dirty(const std::string& scope) { vault_sync_state(scope)->dirty_at_ms.store(core::now_unix_ms()); }

std::int64_t vault_last_sync_ms(const std::string& scope) { return vault_sync_state(scope)->last_sync_ms.load(); }

void vault_start_sync(AppHandle& app, const std::string& scope) {
  auto record = vault_sync_state(scope);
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
    if (ec) watched = *folder;
    auto channel = std::make_shared<Wakes>();
    auto closer = std::make_shared<ChannelCloser>(channel);
    auto watcher = platform::FileWatcher::create([closer](std::expected<platform::WatchEvent, std::string> event) {
      if (event) (void)closer->channel->try_send(Wake{});
    });
    closer.reset();
    if (watcher && (*watcher)->watch(watched, true)) {
      std::unique_ptr<platform::FileWatcher> old;
      {
        std::lock_guard lock(record->watcher_mutex);
        old = std::exchange(record->state_watcher, std::move(*watcher));
      }
      old.reset();
      std::thread(state_watch_loop, std::move(channel), app, scope).detach();
    }
  }
  bool expected = false;
  if (vault_sync_state(scope)->ticker_started.compare_exchange_strong(expected, true))
    std::thread(sync_ticker, app, scope, record).detach();
}

void vault_sync_pass(AppHandle& app, const std::string& scope) {
  auto record = vault_sync_state(scope);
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
