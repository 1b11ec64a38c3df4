#pragma once
// The application's main managed state and the data loaded at start. Every
// lock-guarded member has a lock of its own and is locked alone for one read
// or change; the one exception is the snapshot, which takes `settings` and
// then `modules`.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "novra-core/guarded.hpp"
#include "novra-core/server_session.hpp"
#include "novra-device/device_profile.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/modules_file.hpp"
#include "novra-stores/settings.hpp"
#include "novra-vault/vault_scopes.hpp"
#include "src/app/engine_event.hpp"

namespace novra::plugins {
class PluginHost;
}

namespace novra::app {

using core::Guarded;

// One vault scope's store behind its own lock; callers lock it for each
// read or change.
using SharedCatalog = ::novra::vault::SharedCatalog;

struct AppShared {
  // The artist vault's stores by scope, opened at start; the vault service
  // shares them.
  std::shared_ptr<::novra::vault::VaultScopes> vault = std::make_shared<::novra::vault::VaultScopes>();
  Guarded<stores::SettingsStore> settings;
  Guarded<device::DeviceProfileStore> device_profile;
  // The knowledge index, loaded at start; the knowledge base shares it.
  std::shared_ptr<Guarded<::novra::knowledge::KnowledgeIndex>> knowledge =
      std::make_shared<Guarded<::novra::knowledge::KnowledgeIndex>>();
  Guarded<stores::LoadedModules> modules;
  // What went wrong while this data was read at start, before any page
  // listened: every page asks for these as it loads (get_startup_errors).
  Guarded<std::vector<event::Error>> startup_errors;
};

using ServerSession = core::ServerSession;

struct AppState {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  std::shared_ptr<Guarded<std::optional<ServerSession>>> server_session =
      std::make_shared<Guarded<std::optional<ServerSession>>>();
  std::shared_ptr<Guarded<std::optional<ServerSession>>> storage_session =
      std::make_shared<Guarded<std::optional<ServerSession>>>();
  // The chips found on disk, replaced whole by every rescan; readers copy
  // what they need and let go.
  std::shared_ptr<Guarded<::novra::plugins::InstalledList>> installed = std::make_shared<Guarded<::novra::plugins::InstalledList>>();
  // Runs chip back ends; made at start-up before any chip call.
  std::shared_ptr<::novra::plugins::PluginHost> plugin_host;
};

// The installed chip of that id when its status is ok, as a copy.
inline std::optional<::novra::plugins::InstalledPlugin> find_installed_chip(const AppState& state, std::string_view id) {
  std::lock_guard lock(state.installed->mutex);
  for (const ::novra::plugins::InstalledPlugin& p : state.installed->value)
    if (p.id == id && p.status == ::novra::plugins::PluginStatus::ok) return p;
  return std::nullopt;
}

}  // namespace novra::app
