/*
 * Passes the vault engine's events on, store changes and scan progress to the pages and warnings
 * to the log. Scan events share task_progress_of with the scan command's reply.
 */
#include "src/vault/vault_events_sink.hpp"

#include "novra-log/logging.hpp"

namespace novra::app::vault {
namespace {

TaskState task_state_of(::novra::vault::ScanPhase phase) {
  switch (phase) {
    case ::novra::vault::ScanPhase::running: return TaskState::running;
    case ::novra::vault::ScanPhase::done: return TaskState::done;
    case ::novra::vault::ScanPhase::failed: return TaskState::failed;
  }
  // Reached only by a value outside the named phases. Leaving out a default case lets the compiler
  // warn when a phase is added without a mapping.
  return TaskState::failed;
}

}  // namespace

TaskProgress task_progress_of(const ::novra::vault::ScanProgress& p) {
  return TaskProgress{p.id, TaskKind::artistVaultScan, p.label, p.fraction, task_state_of(p.phase), p.error};
}

void VaultEventsToPages::store_changed(std::uint64_t revision) {
  if (pages_) emit_engine_event(*pages_, event::StoreChanged{StoreName::artistVault, revision});
}

void VaultEventsToPages::scan_progress(const ::novra::vault::ScanProgress& progress) {
  if (pages_) emit_engine_event(*pages_, event::TaskProgressed{task_progress_of(progress)});
}

void VaultEventsToPages::warning(std::string_view message) {
  log::log_event(log::LogLevel::warn, "app_lib::artist_vault", message);
}

}  // namespace novra::app::vault
