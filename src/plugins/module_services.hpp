#pragma once
// The background services the active modules need, each started at most
// once per process, and the unloading of back ends of chips no longer active.
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "src/app/app_handle.hpp"

namespace novra::app::plugins {

inline constexpr std::string_view kKnowledgeWatchService = "knowledgeWatch";
inline constexpr std::string_view kVaultScopesService = "vaultScopes";

struct ModuleHost {
  std::mutex mutex;  // guards started; held for a whole pass
  std::set<std::string, std::less<>> started;
  // The services themselves belong to the knowledge and artist-vault
  // subsystems, which install them at start-up.
  std::function<void()> start_knowledge_watch;
  // For one vault scope other than "main" that has roots.
  std::function<void(const std::string& scope)> start_vault_scope;
};

// One pass: reads the active set, starts what is due, unloads the back ends
// of inactive chips and drops their bus state.
void modules_start_services(const AppHandle& app);

}  // namespace novra::app::plugins
