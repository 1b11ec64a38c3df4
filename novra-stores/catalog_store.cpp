/*
 * Opening a store goes in a fixed order: folder, identity, roots, clock. The clock comes last
 * because raising it needs both the identity's own reading and the library root found among the
 * roots. Disk problems are dropped or kept as flags on the store, so the caller is handed a store
 * rather than an error.
 */
#include "novra-stores/catalog_store.hpp"

#include <atomic>

#include "novra-core/ids.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/vault_roots.hpp"

namespace novra::stores {

const VaultRoot* find_library_root(const std::vector<VaultRoot>& roots) {
  for (const VaultRoot& root : roots)
    if (root.kind == kLibraryRootKind) return &root;
  return nullptr;
}

std::optional<std::filesystem::path> library_state_dir(const std::vector<VaultRoot>& roots) {
  const VaultRoot* library = find_library_root(roots);
  if (!library) return std::nullopt;
  return root_state_dir(library->path);
}

std::filesystem::path root_state_dir(const std::filesystem::path& root) { return root / ".artistvault" / "state"; }

std::uint64_t next_catalog_generation() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add answers the value before the addition, so the first caller gets 1; 0, the field's
  // default, is not handed out.
  return last.fetch_add(1) + 1;
}

CatalogStore open_catalog_store(std::filesystem::path dir, std::string_view fingerprint,
                                std::string_view display_name) {
  CatalogStore store;
  store.dir = std::move(dir);
  store.index_generation = next_catalog_generation();
  std::error_code ec;
  std::filesystem::create_directories(store.dir / "index", ec);

  const std::filesystem::path identity_path = store.dir / "device.json";
  auto loaded = load_document(identity_path, read_device_identity);
  // A matching identity keeps the name stored on disk; `display_name` only goes into a newly made
  // one.
  if (loaded.value && loaded.value->fingerprint == fingerprint) {
    store.identity = std::move(*loaded.value);
  } else {
    store.identity = DeviceIdentity{core::new_uuid_string(), std::string(fingerprint), 0, std::string(display_name)};
    // An identity file that exists but cannot be read is kept as it is.
    store.identity_file_kept = loaded.state == LoadState::unreadable;
    // Reached with no file, a quarantined one, or a readable one made for another fingerprint,
    // which this replaces.
    if (!store.identity_file_kept) (void)write_device_identity(store.identity, identity_path);
  }

  store.roots = load_vault_roots(store.dir / "roots.json", &store.roots_file_kept, &store.roots_set_aside);
  raise_hlc_from_library(store, core::now_unix_ms());
  return store;
}

}  // namespace novra::stores
