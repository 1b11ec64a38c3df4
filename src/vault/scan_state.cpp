#include "src/vault/scan_state.hpp"

#include <map>

namespace novra::app::vault {

std::shared_ptr<VaultScanState> vault_scan_state(std::string_view scope) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<VaultScanState>, std::less<>> registry;
  std::lock_guard lock(registry_mutex);
  if (auto it = registry.find(scope); it != registry.end()) return it->second;
  auto state = std::make_shared<VaultScanState>();
  registry.emplace(std::string(scope), state);
  return state;
}

std::optional<std::string> running_scan_task_id(VaultScanState& state) {
  std::lock_guard lock(state.running_mutex);
  if (!state.running) return std::nullopt;
  return state.running->task_id;
}

}  // namespace novra::app::vault
