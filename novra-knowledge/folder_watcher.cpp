/*
 * Links file-system events to folder reconciliation across two threads. The watcher's callback
 * adds folder ids to the pending set and notifies the wake signal; the watch task waits for that
 * signal, lets the changes settle, takes the set and reconciles. The index lock and the pending
 * lock are held one after the other, not together, so they need no fixed order.
 */
#include "novra-knowledge/folder_watcher.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "novra-core/path_text.hpp"
#include "novra-knowledge/folder_reconcile.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-log/logging.hpp"
#include "platform/runtime.hpp"

namespace novra::knowledge {

void knowledge_start_watcher(const std::shared_ptr<KnowledgeBase>& kb) {
  std::vector<core::WatchedFolder> folders;
  {
    std::lock_guard lock(kb->index().mutex);
    folders = kb->index().value.folders;
  }
  // The engine stops the watcher before it goes, so the callback may keep it bare.
  auto created = platform::FileWatcher::create(
      [engine = kb.get()](std::expected<platform::WatchEvent, platform::PlatformError> report) {
        knowledge_watch_event(*engine, report);
      });
  if (!created) {
    log::log_event(log::LogLevel::warn, "knowledge", "knowledge watcher unavailable: " + created.error().text);
    return;
  }
  std::unique_ptr<platform::FileWatcher> watcher = std::move(*created);
  for (const core::WatchedFolder& f : folders) (void)watcher->watch(knowledge_watch_root(f.path), true);
  WatcherState& watch_state = kb->watcher();
  std::unique_ptr<platform::FileWatcher> previous;
  {
    std::lock_guard lock(watch_state.watcher_mutex);
    previous = std::exchange(watch_state.watcher, std::move(watcher));
  }
  // Dropped outside the lock: its destructor waits for a running callback.
  previous.reset();
  // The task holds the engine weakly, so waiting does not keep it alive. It shares the wake signal
  // because it waits on that without the engine.
  kb->runtime().spawn_abortable([weak = std::weak_ptr<KnowledgeBase>(kb), wake = watch_state.wake](
                                    const platform::AbortSignal& abort) { knowledge_watch_task(weak, wake, abort); });
}

void knowledge_watch_event(KnowledgeBase& kb, const std::expected<platform::WatchEvent, platform::PlatformError>& report) {
  if (!report) return;
  WatcherState& watch_state = kb.watcher();
  std::vector<std::pair<std::string, std::string>> roots;  // (folder id, root)
  {
    std::lock_guard lock(kb.index().mutex);
    for (const core::WatchedFolder& f : kb.index().value.folders) roots.emplace_back(f.id, knowledge_watch_root(f.path));
  }
  {
    std::lock_guard lock(watch_state.pending_mutex);
    for (const auto& changed : report->paths) {
      std::string text = core::path_text(changed);
      for (const auto& [id, root] : roots)
        if (text.starts_with(root)) watch_state.pending.insert(id);
    }
  }
  // Notified after the ids are in, so the woken task finds them. If no folder matched, the pass
  // finds an empty set and does nothing.
  watch_state.wake->notify();
}

void knowledge_watch_task(const std::weak_ptr<KnowledgeBase>& engine, std::shared_ptr<WakeSignal> wake,
                          const platform::AbortSignal& abort) {
  while (wake->wait(abort)) {
    if (!abort.sleep_for(kWatchSettle)) return;
    auto kb = engine.lock();
    if (!kb) continue;
    std::set<std::string, std::less<>> ids;
    {
      std::lock_guard lock(kb->watcher().pending_mutex);
      // Takes the whole set at once. Changes that arrive during the reconciling below go into the
      // new, empty set and are handled in a later pass.
      ids = std::exchange(kb->watcher().pending, {});
    }
    for (const std::string& id : ids) {
      if (abort.aborted()) return;
      // Looked up again by id, since the folder may have been removed since the event. It is
      // copied because knowledge_reconcile_folder takes the knowledge lock itself and must be
      // called without it.
      std::optional<core::WatchedFolder> folder;
      {
        std::lock_guard lock(kb->index().mutex);
        for (const core::WatchedFolder& f : kb->index().value.folders)
          if (f.id == id) {
            folder = f;
            break;
          }
      }
      if (folder) knowledge_reconcile_folder(*kb, *folder);
    }
  }
}

}  // namespace novra::knowledge
