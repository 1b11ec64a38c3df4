/*
 * Turns file-system changes into reconciled knowledge folders. Starting installs a watcher over
 * the stored folders and spawns the task; the watcher's callback turns changed paths into folder
 * ids in a shared pending set, and the task empties that set and reconciles the folders. The
 * folder list, the pending set and the watcher each have their own mutex. Each is held only for a
 * short copy or swap and no two are held together, so slow work never runs under a lock.
 */
#include "src/knowledge/folder_watcher.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "src/app/app_state.hpp"
#include "src/knowledge/folder_reconcile.hpp"
#include "novra-log/logging.hpp"
#include "src/app/path_text.hpp"

namespace novra::app::knowledge {

void knowledge_start_watcher(const AppHandle& app, platform::Runtime& runtime) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  auto watch_state = app.state ? app.state->get<WatcherState>() : nullptr;
  if (!state || !watch_state) return;
  // Copied under the lock, so that the watch calls below run without holding up users of the
  // knowledge base.
  std::vector<core::WatchedFolder> folders;
  {
    std::lock_guard lock(state->shared->knowledge.mutex);
    folders = state->shared->knowledge.value.folders;
  }
  auto created = platform::FileWatcher::create(
      [app](std::expected<platform::WatchEvent, platform::PlatformError> report) { knowledge_watch_event(app, report); });
  if (!created) {
    log::log_event(log::LogLevel::warn, "knowledge", "knowledge watcher unavailable: " + created.error().text);
    return;
  }
  std::unique_ptr<platform::FileWatcher> watcher = std::move(*created);
  // A folder that can't be watched is passed over and the others are still watched.
  for (const core::WatchedFolder& f : folders) (void)watcher->watch(knowledge_watch_root(f.path), true);
  std::unique_ptr<platform::FileWatcher> previous;
  {
    std::lock_guard lock(watch_state->watcher_mutex);
    previous = std::exchange(watch_state->watcher, std::move(watcher));
  }
  // Dropped outside the lock: its destructor waits for a running callback.
  previous.reset();
  runtime.spawn_abortable(
      [app, wake = watch_state->wake](const platform::AbortSignal& abort) { knowledge_watch_task(app, wake, abort); });
}

void knowledge_watch_event(const AppHandle& app, const std::expected<platform::WatchEvent, platform::PlatformError>& report) {
  // A report of a watcher error names no paths, so nothing is queued for it.
  if (!report) return;
  auto watch_state = app.state ? app.state->get<WatcherState>() : nullptr;
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!watch_state || !state) return;
  std::vector<std::pair<std::string, std::string>> roots;  // (folder id, root)
  {
    std::lock_guard lock(state->shared->knowledge.mutex);
    for (const core::WatchedFolder& f : state->shared->knowledge.value.folders)
      roots.emplace_back(f.id, knowledge_watch_root(f.path));
  }
  {
    // The pending ids are a set: a folder with a hundred changed files is queued once.
    std::lock_guard lock(watch_state->pending_mutex);
    for (const auto& changed : report->paths) {
      std::string text = path_text(changed);
      for (const auto& [id, root] : roots)
        if (text.starts_with(root)) watch_state->pending.insert(id);
    }
  }
  // Comes after the ids are in the set and the lock is released, so the woken task finds them.
  watch_state->wake->notify();
}

void knowledge_watch_task(const AppHandle& app, std::shared_ptr<WakeSignal> wake, const platform::AbortSignal& abort) {
  while (wake->wait(abort)) {
    // The wait comes before the set is taken, so changes made meanwhile join this pass. A false
    // result means that shutdown began.
    if (!abort.sleep_for(kWatchSettle)) return;
    auto watch_state = app.state ? app.state->get<WatcherState>() : nullptr;
    auto state = app.state ? app.state->get<AppState>() : nullptr;
    if (!watch_state || !state) continue;
    std::set<std::string, std::less<>> ids;
    {
      std::lock_guard lock(watch_state->pending_mutex);
      // Leaves an empty set behind. Ids queued during the reconciling land there and wake the task
      // again.
      ids = std::exchange(watch_state->pending, {});
    }
    for (const std::string& id : ids) {
      if (abort.aborted()) return;
      // Looked up again by id, since the folder may have been removed after it was queued; it is
      // then skipped. The copy lets the reconciling run without the mutex.
      std::optional<core::WatchedFolder> folder;
      {
        std::lock_guard lock(state->shared->knowledge.mutex);
        for (const core::WatchedFolder& f : state->shared->knowledge.value.folders)
          if (f.id == id) {
            folder = f;
            break;
          }
      }
      if (folder) knowledge_reconcile_folder(app, *folder);
    }
  }
}

}  // namespace novra::app::knowledge
