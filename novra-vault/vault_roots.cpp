/*
 * Gives a scope its library root and content roots and tells the rest of the program about them.
 * Setting a library works on disk before it touches the root list: the folder's marker is adopted
 * or created, then this device's state document is ensured, and then the list is changed and
 * saved. All of this happens under the store lock. The follow-up, which widens the asset scope,
 * restarts watching and announces the change, runs after the lock is released because it takes
 * store locks itself.
 */
#include "novra-vault/vault_roots.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>

#include "novra-core/ids.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-core/vault_scope.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-stores/vault_roots.hpp"
#include "novra-vault/vault_errors.hpp"
#include "novra-vault/vault_manifest.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {
namespace fs = std::filesystem;
using core::ApiError;
using core::ApiErrorCode;

namespace {

// The error code overload does not throw: a missing path or one that cannot be examined counts as
// no folder.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

ApiError not_a_folder(const std::string& path) {
  return vault_error(ApiErrorCode::invalidArgument, "not a folder: " + path);
}

// The libraryId of the folder's marker, or a new marker's. Runs under the
// store lock.
std::expected<std::string, ApiError> adopt_or_create_manifest(const stores::CatalogStore& store,
                                                              const fs::path& root, const std::string& user,
                                                              std::int64_t now_ms) {
  fs::path manifest_path = vault_manifest_path(root);
  auto loaded = stores::load_document(manifest_path, read_vault_manifest);
  switch (loaded.state) {
    case stores::LoadState::loaded:
      // A version above the supported one stops the whole call before anything is written to the
      // folder. With support for 1, a marker with 2 is refused, while 1 or lower is adopted.
      if (loaded.value->formatVersion > kVaultFormatVersion)
        return std::unexpected(vault_io_error(
            fmt::format("library format v{} is newer than this Novra understands (v{}) — update Novra; refusing to write",
                        loaded.value->formatVersion, kVaultFormatVersion)));
      return loaded.value->libraryId;
    case stores::LoadState::unreadable:
      // The marker is the library's identity for every device that shares the
      // folder: one that merely could not be read now is never replaced.
      return std::unexpected(vault_io_error(
          fmt::format("{} could not be read ({}); not replacing it", manifest_path.string(), loaded.problem)));
    case stores::LoadState::missing:
    case stores::LoadState::quarantined: break;
  }
  // Reached when there was no marker or when a broken one was set aside, so the path is free for a
  // new one.
  std::error_code ec;
  fs::create_directories(vault_folder(root), ec);
  if (ec) return std::unexpected(vault_os_error(ec));
  VaultManifest manifest;
  manifest.formatVersion = kVaultFormatVersion;
  manifest.libraryId = core::new_uuid_string();
  // The field is unsigned: a clock before 1970 would wrap to a huge number, so -5 is stored as 0.
  manifest.createdAtMs = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
  manifest.createdByDevice = store.identity.deviceId;
  manifest.createdByUser = user;
  auto written = stores::write_document(manifest_path, manifest);
  if (!written) return std::unexpected(vault_io_error(stores::store_error_display(written.error())));
  return manifest.libraryId;
}

// Writes this device's empty state document when it has none, or when the one
// there did not parse and was set aside. One that cannot be read is left for
// repair.
std::expected<void, ApiError> ensure_own_state_doc(const stores::CatalogStore& store, const fs::path& root,
                                                   const std::string& user) {
  fs::path state_dir = vault_folder(root) / "state";
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  if (ec) return std::unexpected(vault_os_error(ec));
  // Named after the device, so devices that share the folder each have their own file.
  fs::path doc_path = state_dir / (store.identity.deviceId + ".json");
  const stores::StateDocStatus found = stores::load_state_doc(doc_path, stores::CorruptStateDoc::set_aside).status;
  // Any other status means that a document is there, readable or not, and it is left as it is.
  if (found != stores::StateDocStatus::missing && found != stores::StateDocStatus::quarantined) return {};
  core::StateDoc doc;
  doc.deviceId = store.identity.deviceId;
  doc.user = user;
  // Starts from the device's current clock, not from zero.
  doc.hlc = store.identity.hlc;
  auto written = stores::write_state_doc(doc, doc_path);
  if (!written) return std::unexpected(vault_io_error(stores::store_error_display(written.error())));
  return {};
}

// Leaves one library root, at `path`. With A as library and B as content, a call for B makes A
// content and B the library; B keeps its id and place in the list. A path not yet listed is
// appended with a new id.
void designate_library_root(stores::CatalogStore& store, const std::string& path, const std::string& library_id,
                            std::int64_t now_ms) {
  // Demotion comes first, so that at no point after this loop is a second root marked as library.
  // A demoted root keeps its libraryId.
  for (stores::VaultRoot& r : store.roots)
    if (r.kind == stores::kLibraryRootKind && r.path != path) r.kind = "content";
  for (stores::VaultRoot& r : store.roots) {
    if (r.path != path) continue;
    r.kind = std::string(stores::kLibraryRootKind);
    r.libraryId = library_id;
    return;
  }
  store.roots.push_back(stores::VaultRoot{core::new_uuid_string(), path, std::string(stores::kLibraryRootKind), now_ms,
                                          library_id});
}

// Must be called without a store lock held: the first step locks the store of each scope in turn,
// this one included.
void after_roots_changed(VaultService& vault, const std::string& scope, bool start_sync) {
  vault_allow_asset_scope(vault);
  vault.watch_roots(scope);
  if (start_sync) vault.start_sync(scope);
  vault.changed();
}

}  // namespace

std::expected<stores::VaultRoot, ApiError> set_scope_library_root(VaultService& vault, std::string_view scope,
                                                                  const std::string& path) {
  // Checked before the store is touched, so a bad path creates no marker folder.
  if (!is_folder(path)) return std::unexpected(not_a_folder(path));
  SharedCatalog catalog = vault.store(scope);
  stores::VaultRoot library;
  {
    std::lock_guard lock(catalog->mutex);
    stores::CatalogStore& store = catalog->value;
    const std::string user = current_user_name();
    const std::int64_t now_ms = core::now_unix_ms();
    const fs::path root(path);
    // An error from this step or the next returns with the root list still unchanged.
    std::string library_id = TRY(adopt_or_create_manifest(store, root, user, now_ms));
    TRY(ensure_own_state_doc(store, root, user));
    designate_library_root(store, path, library_id, now_ms);
    if (auto written = stores::write_vault_roots(store); !written)
      return std::unexpected(vault_io_error(stores::store_error_display(written.error())));
    // Comes after the new library root is in the list, as the function gets nothing but the store
    // and the time.
    stores::raise_hlc_from_library(store, now_ms);
    const stores::VaultRoot* found = stores::find_library_root(store.roots);
    if (!found) return std::unexpected(vault_io_error("library root not set"));
    // A copy is taken under the lock; a pointer into the root list would not stay valid once
    // others may change the list.
    library = *found;
  }
  after_roots_changed(vault, std::string(scope), true);
  return library;
}

// Promotes the first root of a scope that has roots but no library; a scope without roots, or with
// a library, is left alone. There is no result: a failure becomes a warning that names the scope.
void ensure_scope_library_root(VaultService& vault, std::string_view scope) {
  std::string first_path;
  {
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    const stores::CatalogStore& store = catalog->value;
    if (stores::find_library_root(store.roots) || store.roots.empty()) return;
    first_path = store.roots.front().path;
  }
  // The path was copied out and the lock dropped, since set_scope_library_root takes the same
  // lock.
  auto set = set_scope_library_root(vault, scope, first_path);
  if (!set) vault.warn(fmt::format("ensure_scope_library_root({}): {}", scope, api_error_debug(set.error())));
}

// Adding a path that is already a root returns that root as it is, library or content, and writes
// nothing. So a library root is not demoted by being added again.
std::expected<stores::VaultRoot, ApiError> add_content_root(VaultService& vault, std::string_view scope,
                                                            const std::string& path) {
  if (!is_folder(path)) return std::unexpected(not_a_folder(path));
  SharedCatalog catalog = vault.store(scope);
  stores::VaultRoot root;
  {
    std::lock_guard lock(catalog->mutex);
    stores::CatalogStore& store = catalog->value;
    const std::int64_t now_ms = core::now_unix_ms();
    auto existing = std::find_if(store.roots.begin(), store.roots.end(),
                                 [&](const stores::VaultRoot& r) { return r.path == path; });
    if (existing != store.roots.end()) {
      root = *existing;
    } else {
      root = stores::VaultRoot{core::new_uuid_string(), path, "content", now_ms, std::nullopt};
      store.roots.push_back(root);
      if (auto written = stores::write_vault_roots(store); !written)
        return std::unexpected(vault_io_error(stores::store_error_display(written.error())));
    }
  }
  // Runs for a known root too, so its watching and asset access are renewed. No sync is started
  // from here.
  after_roots_changed(vault, std::string(scope), false);
  return root;
}

// Goes through all open scopes each time, not just the changed one. Repeating a folder does no
// harm, because the hook can only widen access.
void vault_allow_asset_scope(VaultService& vault) {
  const VaultHooks& hooks = vault.hooks();
  if (!hooks.allow_asset_folder) return;
  for (const std::string& scope : vault.scopes().names()) {
    std::vector<stores::VaultRoot> roots;
    {
      SharedCatalog catalog = vault.store(scope);
      if (!catalog) continue;
      std::lock_guard lock(catalog->mutex);
      // The roots are copied so that the hook runs without the store lock; code outside the vault
      // then cannot hold it up or lock it again.
      roots = catalog->value.roots;
    }
    for (const stores::VaultRoot& r : roots) hooks.allow_asset_folder(fs::path(r.path));
  }
  // The fallback thumbnail folder belongs to no root, so it is allowed on its own, once for all
  // scopes.
  hooks.allow_asset_folder(stores::artistvault_dir() / "thumbs-local");
}

// Formats an error on one line for the log. An unset `retryable` prints as None and a set one as
// Some(true) or Some(false); the message goes through the quoting helper.
std::string api_error_debug(const ApiError& error) {
  std::string retryable = error.retryable ? fmt::format("Some({})", *error.retryable) : std::string("None");
  return fmt::format("ApiError {{ code: {}, message: {}, retryable: {} }}", core::api_error_code_name(error.code),
                     core::quoted_text_literal(error.message), retryable);
}

}  // namespace novra::vault
