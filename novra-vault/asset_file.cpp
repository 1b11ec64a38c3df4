/*
 * Turns an asset id into a file path by searching the scope's index tables for the entry, then
 * joining its root folder with its relative name. Both steps run under the catalog mutex, taken in
 * find_asset_file and released before it returns. Callers that only need text for display get it
 * with the hydration state, while those that will read bytes pass further checks on hydration and
 * on the disk. Failures come back as ApiError values, handed up by TRY.
 */
#include "novra-vault/asset_file.hpp"

#include <fmt/format.h>

#include <mutex>

#include "novra-stores/catalog_enums.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-vault/vault_errors.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace fs = std::filesystem;
using core::ApiError;
using core::ApiErrorCode;

void write_json(core::json::Writer& w, const AssetLocation& l) {
  w.begin_object().member("path", l.path).member("hydration", stores::hydration_name(l.hydration)).end_object();
}

// The result holds the root and the entry by value, so it can be used after the tables change or
// the lock is released.
std::optional<FoundAsset> vault_find_asset(stores::CatalogStore& store, std::string_view asset_id) {
  for (const stores::VaultRoot& root : store.roots) {
    const stores::IndexTable& table = stores::read_index_entries(store, root.id);
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].id() == asset_id) return FoundAsset{root, table[i].entry()};
  }
  return std::nullopt;
}

fs::path vault_asset_path_join(std::string_view root_path, std::string_view rel_path) {
  fs::path out{std::string(root_path)};
  std::size_t start = 0;
  // The bound is inclusive, so an empty rel_path passes through once and yields the bare root.
  // With "a//b/" the segments are "a", "", "b" and "", which leaves root/a/b.
  while (start <= rel_path.size()) {
    std::size_t end = rel_path.find('/', start);
    if (end == std::string_view::npos) end = rel_path.size();
    // An empty segment (a doubled or trailing "/") adds nothing.
    if (end > start) out /= std::string(rel_path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

fs::path vault_entry_file(const stores::VaultRoot& root, const stores::IndexEntry& entry) {
  if (!entry.relPathBytes) return vault_asset_path_join(root.path, entry.relPath);
  const auto& bytes = *entry.relPathBytes;
  return vault_asset_path_join(root.path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

struct AssetFile {
  fs::path path;
  core::Hydration hydration;
};

// The path itself, not its text form: a name that is not UTF-8 still opens.
std::expected<AssetFile, ApiError> find_asset_file(VaultService& vault, std::string_view scope,
                                                   std::string_view asset_id) {
  // Declared before the guard, so the mutex is unlocked before this handle to the catalog is
  // dropped.
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  auto found = vault_find_asset(catalog->value, asset_id);
  if (!found) return std::unexpected(vault_error(ApiErrorCode::notFound, fmt::format("no asset {}", asset_id)));
  return AssetFile{vault_entry_file(found->root, found->entry), found->entry.hydration};
}

}  // namespace

std::expected<AssetLocation, ApiError> vault_asset_file_path(VaultService& vault, std::string_view scope,
                                                             std::string_view asset_id) {
  AssetFile file = TRY(find_asset_file(vault, scope, asset_id));
  // The replaced bytes make this text unfit for opening a file whose name is not UTF-8.
  // Placeholders are not refused here; the caller sees the state.
  return AssetLocation{core::utf8_lossy(file.path.native()), file.hydration};
}

std::expected<fs::path, ApiError> vault_local_asset_file(VaultService& vault, std::string_view scope,
                                                         std::string_view asset_id) {
  AssetFile file = TRY(find_asset_file(vault, scope, asset_id));
  if (file.hydration == core::Hydration::placeholder)
    return std::unexpected(core::api_error_invalid_state(
        fmt::format("asset {} is cloud-only (dataless) — hydrate it first", asset_id)));
  if (file.path.empty())
    return std::unexpected(
        core::api_error_internal(fmt::format("asset {} resolved to no path", asset_id)));
  std::error_code ec;
  // With an error code the test does not throw: a failed status query gives false, and is reported
  // like a missing file.
  if (!fs::is_regular_file(file.path, ec))
    return std::unexpected(
        core::api_error_not_found(fmt::format("asset {} is not on disk", asset_id)));
  return file.path;
}

}  // namespace novra::vault
