/*
 * Gathers a scope's status under its store lock and writes it as JSON. Roots and asset counts come
 * from the store, the scan and sync times from the service's records.
 */
#include "novra-vault/vault_status.hpp"

#include <algorithm>
#include <mutex>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/vault_roots.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

VaultStatus vault_status(VaultService& vault, std::string_view scope) {
  VaultStatus status;
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  stores::CatalogStore& store = catalog->value;
  status.roots = store.roots;
  // Sums over the roots: indexes of 3 and 5 entries give 8.
  for (const stores::VaultRoot& r : status.roots) status.totalAssets += stores::read_index_entries(store, r.id).size();
  auto scan = vault.scan_state(scope);
  status.lastScanMs = scan->last_scan_ms.load();
  status.activeScanTaskId = running_scan_task_id(*scan);
  status.configured = std::any_of(status.roots.begin(), status.roots.end(),
                                  [](const stores::VaultRoot& r) { return r.kind == stores::kLibraryRootKind; });
  // Still under the store lock, so a last_sync_ms hook must not lock this store: the mutex is not
  // recursive.
  status.lastSyncedMs = vault.last_sync_ms(std::string(scope));
  return status;
}

void write_json(core::json::Writer& w, const VaultStatus& s) {
  w.begin_object().member("configured", s.configured).member("roots", s.roots).member("totalAssets", s.totalAssets);
  // A reader must take a missing time as "not yet", since 0 is never written.
  if (s.lastScanMs != 0) w.member("lastScanMs", s.lastScanMs);
  w.member_opt("activeScanTaskId", s.activeScanTaskId);
  if (s.lastSyncedMs != 0) w.member("lastSyncedMs", s.lastSyncedMs);
  w.end_object();
}

}  // namespace novra::vault
