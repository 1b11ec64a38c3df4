/*
 * Implements the stored wake-up and the calls that point a running file watcher at a folder or
 * away from it. Both calls turn the stored path into a root before they take a lock, then go
 * through one helper that holds the watcher lock and does nothing when no watcher exists.
 */
#include "novra-knowledge/watcher_state.hpp"

#include <chrono>
#include <filesystem>

#include "novra-core/path_text.hpp"
#include "novra-knowledge/knowledge_base.hpp"

namespace novra::knowledge {

void WakeSignal::notify() {
  std::lock_guard lock(mutex_);
  permit_ = true;
  cv_.notify_all();
}

bool WakeSignal::wait(const platform::AbortSignal& abort) {
  std::unique_lock lock(mutex_);
  // The abort signal has no hook into this condition variable, so it is
  // looked at on a short beat.
  while (!permit_) {
    // Looked at only while no permit is stored, so a wake given before the abort still returns
    // true.
    if (abort.aborted()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  permit_ = false;
  return true;
}

std::string knowledge_watch_root(std::string_view stored_path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::filesystem::path(stored_path), ec);
  if (ec) return std::string(stored_path);
  return core::path_text(canonical);
}

namespace {

template <typename F>
void with_watcher(KnowledgeBase& kb, F&& action) {
  WatcherState& state = kb.watcher();
  // Held for the whole action, so code that takes this lock cannot swap or destroy the watcher
  // meanwhile.
  std::lock_guard lock(state.watcher_mutex);
  if (state.watcher) action(*state.watcher);
}

}  // namespace

void knowledge_watch_folder(KnowledgeBase& kb, std::string_view stored_path) {
  std::string root = knowledge_watch_root(stored_path);
  with_watcher(kb, [&](platform::FileWatcher& w) { (void)w.watch(root, true); });
}

void knowledge_unwatch_folder(KnowledgeBase& kb, std::string_view stored_path) {
  std::string root = knowledge_watch_root(stored_path);
  with_watcher(kb, [&](platform::FileWatcher& w) { (void)w.unwatch(root); });
}

}  // namespace novra::knowledge
