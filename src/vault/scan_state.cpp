/*
 * Finds or makes a scope's scan record under one registry lock, so two first callers share the
 * same record. The running task's id is copied out under the record's own lock, since the scan may
 * end right afterwards.
 */
#include "src/vault/scan_state.hpp"

#include <map>

namespace novra::app::vault {

std::shared_ptr<VaultScanState> vault_scan_state(const AppHandle& app, std::string_view scope) {
  if (!app.state) return std::make_shared<VaultScanState>();
  auto registry = app.state->get_or_manage<VaultScanRegistry>();
  std::lock_guard lock(registry->mutex);
  if (auto it = registry->scopes.find(scope); it != registry->scopes.end()) return it->second;
  auto state = std::make_shared<VaultScanState>();
  registry->scopes.emplace(std::string(scope), state);
  return state;
}

std::optional<std::string> running_scan_task_id(VaultScanState& state) {
  std::lock_guard lock(state.running_mutex);
  if (!state.running) return std::nullopt;
  return state.running->task_id;
}

}  // namespace novra::app::vault
