/*
 * Makes one pass over the active modules: it copies their ids under the module lock, starts the
 * services that are due, and has the chip host keep only the active chips. ModuleHost remembers
 * the started services between passes, so the retain step is what repeats.
 */
#include "src/plugins/module_services.hpp"

#include "src/app/app_state.hpp"
#include "src/plugins/chips_state.hpp"

namespace novra::app::plugins {

void modules_start_services(const AppHandle& app) {
  auto state = app_state_of(app);
  auto host = app.state ? app.state->get<ModuleHost>() : nullptr;
  if (!state || !host) return;
  AppShared& shared = *(*state)->shared;
  std::set<std::string> active;
  {
    std::lock_guard lock(shared.modules.mutex);
    for (const auto& m : shared.modules.value.file.modules) active.insert(m.id);
  }
  std::lock_guard lock(host->mutex);
  // insert reports true only for a new name. The name is recorded even when the hook is empty, so
  // the hook has to be installed before this pass.
  if (active.contains("graph") && host->started.insert(std::string(kKnowledgeWatchService)).second) {
    if (host->start_knowledge_watch) host->start_knowledge_watch();
  }
  if (host->started.insert(std::string(kVaultScopesService)).second) {
    for (const auto& scope : shared.vault->names()) {
      if (scope == ::novra::vault::kMainVaultScope) continue;
      SharedCatalog store = shared.vault->store(scope);
      bool has_roots = false;
      if (store) {
        std::lock_guard store_lock(store->mutex);
        has_roots = !store->value.roots.empty();
      }
      if (has_roots && host->start_vault_scope) host->start_vault_scope(scope);
    }
  }
  // The host drops the instances under its map lock, then forgets their
  // bus state one chip after the other.
  if (auto chips = chips_of(app)) (*chips)->host->retain(active);
}

}  // namespace novra::app::plugins
