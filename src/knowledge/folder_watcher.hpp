#pragma once
// The folder watcher: one file-system watcher over every watched folder,
// whose callback queues the folders that changed and wakes one task; the
// task waits 1.5 s so that a burst of changes is handled in one pass, then
// reconciles each queued folder in turn.
#include <expected>
#include <string>

#include "platform/file_watcher.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_handle.hpp"
#include "src/knowledge/watcher_state.hpp"

namespace novra::app::knowledge {

inline constexpr std::chrono::milliseconds kWatchSettle{1500};

// Once per run. Watches every stored folder, then spawns the watch task on
// `runtime`; when no watcher can be made, logs a warning and starts nothing.
void knowledge_start_watcher(const AppHandle& app, platform::Runtime& runtime);

// On the watcher's thread: queues every watched folder whose root is a text
// prefix of a changed path, and wakes the task.
void knowledge_watch_event(const AppHandle& app, const std::expected<platform::WatchEvent, platform::PlatformError>& report);

// Runs until `abort` is set (the runtime's shutdown).
void knowledge_watch_task(const AppHandle& app, std::shared_ptr<WakeSignal> wake, const platform::AbortSignal& abort);

}  // namespace novra::app::knowledge
