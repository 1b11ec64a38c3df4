#pragma once
// What the folder watcher shares with the adding and removing of
// watched folders. Three locks meet here (the knowledge lock, the watcher
// lock, the pending lock) and no two are ever held together: the watcher's
// thread serves watch requests and also runs the callback that takes the
// knowledge and pending locks.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/abort_signal.hpp"
#include "platform/file_watcher.hpp"

namespace novra::knowledge {

class KnowledgeBase;

// A wake-up with one stored permit: wakes given while nobody waits collapse
// into one, consumed by the next wait.
class WakeSignal {
 public:
  void notify();
  // True when woken; false when `abort` was set first.
  bool wait(const platform::AbortSignal& abort);

 private:
  std::mutex mutex_;  // guards permit_
  std::condition_variable cv_;
  bool permit_ = false;
};

struct WatcherState {
  std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
  std::mutex watcher_mutex;  // the watcher lock: guards watcher
  std::unique_ptr<platform::FileWatcher> watcher;
  std::mutex pending_mutex;  // the pending lock: guards pending
  std::set<std::string, std::less<>> pending;  // ids of folders changed since the last pass
};

// The stored path in canonical absolute form as UTF-8 (lossy), or the
// stored text itself when it cannot be canonicalised. Worked out every time.
std::string knowledge_watch_root(std::string_view stored_path);

// Watch or stop watching one folder when a watcher runs; failures dropped.
// Never call with the knowledge lock held.
void knowledge_watch_folder(KnowledgeBase& kb, std::string_view stored_path);
void knowledge_unwatch_folder(KnowledgeBase& kb, std::string_view stored_path);

}  // namespace novra::knowledge
