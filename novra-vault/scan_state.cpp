/*
 * Copies the task id under the lock, so the result outlives a reset of `running`.
 */
#include "novra-vault/scan_state.hpp"

namespace novra::vault {

std::optional<std::string> running_scan_task_id(VaultScanState& state) {
  std::lock_guard lock(state.running_mutex);
  if (!state.running) return std::nullopt;
  return state.running->task_id;
}

}  // namespace novra::vault
