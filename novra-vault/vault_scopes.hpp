#pragma once
// The artist vault's stores by scope, and the two texts every store is opened
// with: this machine's identity and the user's name.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/vault_scope.hpp"
#include "novra-stores/catalog_store.hpp"

namespace novra::vault {

using core::kMainVaultScope;

class ListingView;

// One scope's store behind its own lock; callers lock it for each read or
// change. The listing view is the store's, read and kept up to date under
// the same lock (listing_view.hpp).
struct CatalogSlot {
  mutable std::mutex mutex;
  stores::CatalogStore value;
  std::shared_ptr<ListingView> listing;

  CatalogSlot() = default;
  explicit CatalogSlot(stores::CatalogStore v) : value(std::move(v)) {}
};
using SharedCatalog = std::shared_ptr<CatalogSlot>;

// The store of <dir>, opened with this machine's identity and the user's name.
SharedCatalog open_scope_store(const std::filesystem::path& dir);

class VaultScopes {
 public:
  VaultScopes() = default;
  explicit VaultScopes(SharedCatalog main) : main_(std::move(main)) {}

  // "main" is the store given at construction (none in a bare instance).
  // Any other scope's store is opened on first use from
  // <artistvault>/scopes/<name>. `scope` follows the vault scope rule
  // ("main", or 1 to 64 of a-z, 0-9, "_", "-"); callers check it. The map
  // lock is held across the opening, so a scope is opened once however many
  // ask for it at the same time.
  SharedCatalog store(std::string_view scope);
  // Takes an already opened store for a scope other than "main".
  void adopt(const std::string& scope, SharedCatalog store);
  // "main", then the open scopes in byte order.
  std::vector<std::string> names() const;

 private:
  SharedCatalog main_;
  mutable std::mutex mutex_;  // guards others_
  std::map<std::string, SharedCatalog, std::less<>> others_;  // "main" is never a key
};

// "win:" and the machine's id when it can be had (at least 32 bytes, the
// last white-space separated piece of the id file), else "fallback:<host>:<user>"
// with the host from COMPUTERNAME, else HOSTNAME, else "unknown-host". Not
// remembered: each store opening reads it again.
std::string machine_id();
std::string machine_id_from(const std::filesystem::path& id_file);
// USERNAME, else USER, else "unknown".
std::string current_user_name();

}  // namespace novra::vault
