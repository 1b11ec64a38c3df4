#pragma once
// The folder watcher: one file-system watcher over every watched folder,
// whose callback queues the folders that changed and wakes one task; the
// task waits 1.5 s so that a burst of changes is handled in one pass, then
// reconciles each queued folder in turn.
#include <chrono>
#include <expected>
#include <memory>

#include "platform/abort_signal.hpp"
#include "platform/file_watcher.hpp"
#include "novra-knowledge/watcher_state.hpp"

namespace novra::knowledge {

class KnowledgeBase;

inline constexpr std::chrono::milliseconds kWatchSettle{1500};

// Once per run. Watches every stored folder, then spawns the watch task on
// the engine's runtime; when no watcher can be made, logs a warning and
// starts nothing.
void knowledge_start_watcher(const std::shared_ptr<KnowledgeBase>& kb);

// On the watcher's thread: queues every watched folder whose root is a text
// prefix of a changed path, and wakes the task.
void knowledge_watch_event(KnowledgeBase& kb, const std::expected<platform::WatchEvent, platform::PlatformError>& report);

// Runs until `abort` is set (the runtime's shutdown); a pass after the
// engine is gone does nothing.
void knowledge_watch_task(const std::weak_ptr<KnowledgeBase>& kb, std::shared_ptr<WakeSignal> wake,
                          const platform::AbortSignal& abort);

}  // namespace novra::knowledge
