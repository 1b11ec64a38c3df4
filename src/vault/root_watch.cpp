/*
 * Turns bursts of file changes below a scope's roots into single scan requests. Watcher callbacks
 * send root ids into a channel; one detached thread gathers them until the roots are quiet, then
 * starts a scan or leaves the ids in the scan state's pending set. The watchers own the channel's
 * closer, so replacing them also ends the thread that served them.
 */
#include "src/vault/root_watch.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "novra-stores/catalog_store.hpp"
#include "platform/channel.hpp"
#include "platform/file_watcher.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/own_folders.hpp"
#include "src/vault/scan_control.hpp"
#include "src/vault/scan_state.hpp"
#include "src/app/vault_scopes.hpp"

namespace novra::app::vault {
namespace {

namespace fs = std::filesystem;
using RootIds = platform::Channel<std::string>;

// Closes the channel when the last watcher holding it is gone, so the
// debounce thread of that generation ends.
struct ChannelCloser {
  explicit ChannelCloser(std::shared_ptr<RootIds> c) : channel(std::move(c)) {}
  // A copy's destructor would close the channel while watchers still send into it.
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;
  ~ChannelCloser() { channel->close(); }
  std::shared_ptr<RootIds> channel;
};

void debounce(AppHandle& app, std::string scope, std::shared_ptr<RootIds> channel,
              std::shared_ptr<VaultScanState> scan) {
  for (;;) {
    auto first = channel->recv();
    if (!first) return;
    std::set<std::string> batch{*first};
    for (;;) {
      // The wait starts afresh with each id: changes at 0, 300 and 600 ms lead to a scan at about
      // 1100 ms. A close during the wait ends the thread and discards the batch.
      auto next = channel->recv_for(kRootQuietPeriod);
      if (next) {
        batch.insert(*next);
        continue;
      }
      if (next.error() == platform::ChannelError::closed) return;
      break;
    }
    bool running = false;
    {
      std::lock_guard lock(scan->running_mutex);
      running = scan->running.has_value();
    }
    if (running) {
      std::lock_guard lock(scan->pending_mutex);
      scan->pending.insert(batch.begin(), batch.end());
      continue;
    }
    // The first root starts a scan; the others find it running and are dropped.
    for (const std::string& root : batch) (void)vault_start_scan(app, scope, root, false);
  }
}

}  // namespace

void vault_watch_roots(AppHandle& app, const std::string& scope) {
  if (!app.state) return;
  auto state = app.state->get<AppState>();
  if (!state) return;
  std::vector<stores::VaultRoot> roots;
  {
    // The roots are copied so that the store lock is released before the watcher lock is taken and
    // the file system is touched.
    SharedCatalog catalog = vault_store_for_scope(*state->shared, scope);
    if (!catalog) return;
    std::lock_guard lock(catalog->mutex);
    roots = catalog->value.roots;
  }
  auto scan = vault_scan_state(scope);
  auto channel = std::make_shared<RootIds>();
  auto closer = std::make_shared<ChannelCloser>(channel);
  const OwnFolders own_folders = vault_own_folders();
  {
    std::lock_guard lock(scan->watchers_mutex);
    // This drops the previous callbacks and their closer, which ends the previous debounce thread.
    scan->watchers.clear();
    for (const stores::VaultRoot& root : roots) {
      std::error_code ec;
      fs::path path = fs::canonical(root.path, ec);
      if (ec) path = root.path;
      // Only own folders inside the root matter: a root may itself lie in one.
      auto own = std::make_shared<const OwnFolders>(own_folders.inside(path));
      auto watcher = platform::FileWatcher::create(
          [closer, own, id = root.id](std::expected<platform::WatchEvent, std::string> event) {
            // An event without paths is still sent on, and so is one that mixes own paths with a
            // foreign one.
            if (!event) return;
            // The program's own writes (the index, thumbnails) start no scan.
            if (!event->paths.empty() && std::ranges::all_of(event->paths, [&](const fs::path& p) { return own->holds(p); }))
              return;
            (void)closer->channel->try_send(id);
          });
      if (!watcher) continue;
      if (!(*watcher)->watch(path, true)) continue;
      scan->watchers.push_back(std::move(*watcher));
    }
  }
  // From here the closer belongs to the callbacks alone. With no watcher kept, the channel closes
  // now and the new thread returns at its first receive. The thread gets the bare channel, because
  // holding the closer would keep its own channel open.
  closer.reset();
  std::thread(debounce, std::ref(app), scope, std::move(channel), std::move(scan)).detach();
}

}  // namespace novra::app::vault
