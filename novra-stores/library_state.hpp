#pragma once
// Every device's state document in the library's state folder, merged into
// one view. Nothing in the folder is written, renamed or moved: it belongs to
// all devices and their sync tools.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "novra-core/vault_merge.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/state_doc.hpp"

namespace novra::stores {

using core::MergedAssetState;
using core::MergedLibraryState;

struct LoadedStateDoc {
  std::filesystem::path path;
  StateDoc doc;
};

// The documents of the folder in listing order: entries named "*.json" whose
// document parses, each speaking for the device its deviceId names whatever
// the file is called (a sync tool's conflicted copy of a device's document
// counts as that device's). A corrupt document is reported and skipped.
std::vector<LoadedStateDoc> load_state_folder(const std::filesystem::path& dir);

// Reads and merges every document anew. Cells written more than
// kMaxClockLeadMs ahead of now rank below the others.
MergedLibraryState load_library_state_docs(const CatalogStore& store);
// The same merge, kept in the store between calls: the folder is listed
// each time and only documents whose file changed are read again (see
// StateFolderCache); the merge is redone when one did, or when the clock
// lead reaches a cell that ranked as too far ahead. The store's
// state_cache.generation changes whenever the value does.
std::shared_ptr<const MergedLibraryState> library_state(CatalogStore& store);
// The merged state of one asset, looked up through the merged aliases.
std::optional<MergedAssetState> library_asset_state(CatalogStore& store, std::string_view key);

}  // namespace novra::stores
