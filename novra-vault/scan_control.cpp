/*
 * Runs the life of a scope's scan around one optional record, state.running. A start claims it
 * under its mutex and spawns the task; the finish and failure steps clear it, report the outcome
 * and then start a follow-up if requests were queued. A request made while a scan runs goes into
 * the pending set instead. The timer for a later scan goes through the same request path, so it
 * queues too when a scan is running.
 */
#include "novra-vault/scan_control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "novra-core/ids.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/scan_task.hpp"
#include "novra-vault/vault_errors.hpp"
#include "platform/runtime.hpp"

namespace novra::vault {
using core::ApiError;
using core::ApiErrorCode;

namespace {

ScanProgress scan_progress(std::string id, std::string_view label) {
  return ScanProgress{std::move(id), std::string(label), std::nullopt, ScanPhase::running, std::nullopt};
}

void queue_request(VaultScanState& state, std::string key) {
  std::lock_guard lock(state.pending_mutex);
  state.pending.insert(std::move(key));
}

// Whatever was queued, the follow-up is one full scan with thumbnails.
void start_follow_up(VaultService& vault, const std::string& scope, VaultScanState& state) {
  // Taking the whole set in one swap lets a request that arrives later queue for the next
  // follow-up. The lock is released before the start.
  std::set<std::string> taken;
  {
    std::lock_guard lock(state.pending_mutex);
    taken.swap(state.pending);
  }
  if (!taken.empty()) (void)vault_start_scan(vault, scope, std::nullopt, false);
}

}  // namespace

std::expected<ScanProgress, ApiError> vault_scan_request(VaultService& vault, std::string_view scope,
                                                         std::optional<std::string> root_id, bool index_only) {
  // "*" stands for a request for every root. The set keeps one copy of a key, however often it is
  // asked for.
  std::string key = root_id.value_or("*");
  auto state = vault.scan_state(scope);
  if (auto running = running_scan_task_id(*state)) {
    queue_request(*state, std::move(key));
    return scan_progress(std::move(*running), kScanQueuedLabel);
  }
  auto started = vault_start_scan(vault, scope, std::move(root_id), index_only);
  // Only busy turns into a queued request; another error goes back to the caller.
  if (started || started.error().code != ApiErrorCode::busy) return started;
  // Another start won the race between the check and the start.
  queue_request(*state, std::move(key));
  return scan_progress(running_scan_task_id(*state).value_or(""), kScanQueuedLabel);
}

std::expected<ScanProgress, ApiError> vault_start_scan(VaultService& vault, std::string_view scope,
                                                       std::optional<std::string> root_id, bool index_only) {
  auto state = vault.scan_state(scope);
  RunningScan running;
  {
    // The check and the claim share one lock, so of two starts at the same moment one gets busy.
    std::lock_guard lock(state->running_mutex);
    if (state->running)
      return std::unexpected(
          ApiError{ApiErrorCode::busy, "a scan is already running (pause/resume it instead)", true});
    running.task_id = core::new_uuid_string();
    // The job below gets a copy of this record, with the same task id.
    state->running = running;
  }
  ScanProgress task = scan_progress(running.task_id, kScanStartedLabel);
  // Sent before the task is spawned, so the start is reported ahead of anything the scan itself
  // reports.
  vault.progress(task);
  ScanJob job{&vault, std::string(scope), std::move(root_id), index_only, task, running, state};
  (void)vault.runtime().spawn_abortable([job = std::move(job)](const platform::AbortSignal& stop) mutable {
    // The abort signal exists only once the task runs, so the job is completed here.
    job.stop = stop;
    vault_scan_task(std::move(job));
  });
  return task;
}

std::expected<ScanProgress, ApiError> vault_scan_set_paused(VaultService& vault, std::string_view scope, bool paused) {
  auto state = vault.scan_state(scope);
  // Held until the flag is set, so the scan cannot be cleared from the record between the check
  // and the store.
  std::lock_guard lock(state->running_mutex);
  if (!state->running) return std::unexpected(vault_error(ApiErrorCode::invalidState, "no scan is running"));
  state->running->paused->store(paused);
  return scan_progress(state->running->task_id, paused ? kScanPausedLabel : kScanStartedLabel);
}

void vault_scan_follow_up(VaultService& vault, std::string_view scope, std::int64_t at_unix_ms) {
  // A little past the window's end, so that the follow-up finds it over.
  constexpr std::int64_t kMarginMs = 100;
  // A time already past counts as zero: 5000 ms ahead gives a delay of 5100 ms, and one long gone
  // gives 100 ms.
  const std::chrono::milliseconds delay(std::max<std::int64_t>(at_unix_ms - core::now_unix_ms(), 0) + kMarginMs);
  auto state = vault.scan_state(scope);
  std::lock_guard lock(state->follow_up_mutex);
  // The old timer is cancelled and the new one stored under one lock, so two callers cannot leave
  // two timers behind.
  state->follow_up.cancel();
  // The scope is copied into a string because the view may be gone when the timer fires.
  state->follow_up = vault.runtime().call_after(delay, [&vault, scope = std::string(scope)] {
    (void)vault_scan_request(vault, scope, std::nullopt, false);
  });
}

void vault_scan_cancel_follow_up(VaultService& vault, std::string_view scope) {
  auto state = vault.scan_state(scope);
  std::lock_guard lock(state->follow_up_mutex);
  state->follow_up.cancel();
}

void vault_scan_finish(VaultService& vault, const std::string& scope, const ScanProgress& task, bool store_changed) {
  auto state = vault.scan_state(scope);
  state->last_scan_ms.store(core::now_unix_ms());
  {
    // Cleared before the follow-up is started below, which would otherwise be refused as busy.
    std::lock_guard lock(state->running_mutex);
    state->running.reset();
  }
  if (store_changed) vault.changed();
  // The task passed in is the one announced at the start; the copy keeps its id, so the last
  // report belongs to the same scan.
  ScanProgress done = task;
  done.label = std::string(kScanCompleteLabel);
  done.fraction = 1.0f;
  done.phase = ScanPhase::done;
  vault.progress(done);
  start_follow_up(vault, scope, *state);
}

// Unlike a finish, this leaves last_scan_ms as it was and announces no change of the store.
void vault_scan_failed(VaultService& vault, const std::string& scope, const ScanProgress& task,
                       std::string_view what) {
  auto state = vault.scan_state(scope);
  {
    std::lock_guard lock(state->running_mutex);
    state->running.reset();
  }
  const std::string error = fmt::format("scan failed: {}", what);
  vault.warn(fmt::format("scan of vault scope {}: {}", scope, error));
  ScanProgress failed = task;
  failed.label = std::string(kScanFailedLabel);
  // The fraction is emptied, as a failed scan has no meaningful share done.
  failed.fraction.reset();
  failed.phase = ScanPhase::failed;
  failed.error = error;
  vault.progress(failed);
  start_follow_up(vault, scope, *state);
}

}  // namespace novra::vault
