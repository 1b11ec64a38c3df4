#include "novra-vault/root_watch.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <mutex>
#include <vector>

#include "novra-stores/catalog_store.hpp"
#include "platform/debounce.hpp"
#include "platform/file_watcher.hpp"
#include "novra-vault/own_folders.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace {

namespace fs = std::filesystem;

// One generation of watchers: the roots changed since the last quiet period
// and the debounce that waits for it. The watchers hold it; when the last of
// them is dropped it goes too, with any run still pending.
struct RootChanges {
  std::mutex mutex;  // guards roots
  std::set<std::string> roots;
  std::unique_ptr<platform::Debounce> quiet;
};

void roots_settled(VaultService& vault, const std::string& scope, RootChanges& changes, VaultScanState& scan) {
  std::set<std::string> batch;
  {
    std::lock_guard lock(changes.mutex);
    batch.swap(changes.roots);
  }
  if (batch.empty()) return;
  bool running = false;
  {
    std::lock_guard lock(scan.running_mutex);
    running = scan.running.has_value();
  }
  if (running) {
    std::lock_guard lock(scan.pending_mutex);
    scan.pending.insert(batch.begin(), batch.end());
    return;
  }
  // The first root starts a scan; the others find it running and are dropped.
  for (const std::string& root : batch) (void)vault_start_scan(vault, scope, root, false);
}

}  // namespace

void vault_watch_roots(VaultService& vault, const std::string& scope) {
  std::vector<stores::VaultRoot> roots;
  {
    SharedCatalog catalog = vault.store(scope);
    if (!catalog) return;
    std::lock_guard lock(catalog->mutex);
    roots = catalog->value.roots;
  }
  auto scan = vault.scan_state(scope);
  auto changes = std::make_shared<RootChanges>();
  // Weak: the generation must not keep itself alive through its own timer.
  changes->quiet = std::make_unique<platform::Debounce>(
      vault.runtime(), kRootQuietPeriod,
      [&vault, scope, weak = std::weak_ptr<RootChanges>(changes), weak_scan = std::weak_ptr<VaultScanState>(scan)] {
        auto alive = weak.lock();
        auto scan_alive = weak_scan.lock();
        if (alive && scan_alive) roots_settled(vault, scope, *alive, *scan_alive);
      });
  std::lock_guard lock(scan->watchers_mutex);
  scan->watchers.clear();
  const OwnFolders own_folders = vault_own_folders();
  std::vector<fs::path> paths;
  for (const stores::VaultRoot& root : roots) {
    std::error_code ec;
    fs::path path = fs::canonical(root.path, ec);
    paths.push_back(ec ? fs::path(root.path) : path);
  }
  // State folders are the state sync's: its own watcher passes over every
  // document written there, this device's edits and other devices' arrivals
  // alike, and no scan reads them (the walk skips dot folders), so a change
  // there must not cost a walk of a root. Any root's: a library root may lie
  // inside a content root.
  std::vector<fs::path> state_folders;
  for (const fs::path& path : paths) state_folders.push_back(stores::root_state_dir(path).lexically_normal());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const stores::VaultRoot& root = roots[i];
    const fs::path& path = paths[i];
    // Only own folders inside the root matter: a root may itself lie in one.
    OwnFolders quiet = own_folders.inside(path);
    quiet.paths.insert(quiet.paths.end(), state_folders.begin(), state_folders.end());
    auto ignored = std::make_shared<const OwnFolders>(std::move(quiet));
    auto watcher = platform::FileWatcher::create(
        [changes, ignored, id = root.id](std::expected<platform::WatchEvent, platform::PlatformError> event) {
          if (!event) return;
          // The program's own writes (the index, thumbnails) and the state
          // documents start no scan.
          if (!event->paths.empty() &&
              std::ranges::all_of(event->paths, [&](const fs::path& p) { return ignored->holds(p); }))
            return;
          {
            std::lock_guard lock(changes->mutex);
            changes->roots.insert(id);
          }
          changes->quiet->poke();
        });
    if (!watcher) continue;
    if (!(*watcher)->watch(path, true)) continue;
    scan->watchers.push_back(std::move(*watcher));
  }
}

}  // namespace novra::vault
