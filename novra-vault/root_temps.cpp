/*
 * Collects the root folders under each scope's lock, then cleans them with no lock held, so the
 * disk work keeps no catalog waiting. The set has each folder cleaned, and its removals counted,
 * once.
 */
#include "novra-vault/root_temps.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "novra-vault/vault_manifest.hpp"
#include "platform/atomic_write.hpp"

namespace novra::vault {

std::size_t remove_stale_root_temps(VaultScopes& scopes) {
  std::set<std::string> folders;  // a folder may be a root of several scopes
  for (const std::string& scope : scopes.names()) {
    SharedCatalog store = scopes.store(scope);
    if (!store) continue;
    std::lock_guard lock(store->mutex);
    for (const stores::VaultRoot& root : store->value.roots) folders.insert(root.path);
  }
  std::size_t removed = 0;
  for (const std::string& folder : folders) removed += platform::remove_stale_atomic_temps(vault_folder(folder));
  return removed;
}

}  // namespace novra::vault
