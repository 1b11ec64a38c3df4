#include "novra-stores/library_state.hpp"

#include "novra-core/timefmt.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/document.hpp"

namespace novra::stores {

std::vector<LoadedStateDoc> load_state_folder(const std::filesystem::path& dir) {
  std::vector<LoadedStateDoc> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    auto name = file_name_text(path);
    if (!name || path.extension() != ".json") continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // a folder named like a document, silently
    StateDocLoad loaded = load_state_doc(path);
    if (!loaded.doc) continue;
    out.push_back(LoadedStateDoc{path, std::move(*loaded.doc)});
  }
  return out;
}

MergedLibraryState load_library_state_docs(const CatalogStore& store) {
  auto dir = library_state_dir(store.roots);
  if (!dir) return {};
  std::vector<StateDoc> docs;
  for (LoadedStateDoc& loaded : load_state_folder(*dir)) docs.push_back(std::move(loaded.doc));
  // A clock this far ahead is not followed by this device's own clock either.
  return core::vault_merge_states(docs, core::now_unix_ms() + kMaxClockLeadMs);
}

std::optional<MergedAssetState> library_asset_state(const CatalogStore& store, std::string_view key) {
  MergedLibraryState merged = load_library_state_docs(store);
  std::string lookup(key);
  if (auto alias = merged.aliases.find(lookup); alias != merged.aliases.end()) lookup = alias->second;
  auto it = merged.assets.find(lookup);
  if (it == merged.assets.end()) return std::nullopt;
  return std::move(it->second);
}

}  // namespace novra::stores
