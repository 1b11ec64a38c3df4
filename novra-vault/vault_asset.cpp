/*
 * Turns a catalog index entry into the item that lists and the detail view show, and settles where
 * thumbnails live. The folder is derived from the scope's roots by one function; the write variant
 * builds on it and adds a local fallback, so the two agree whenever a library root exists. The
 * entry conversion takes that folder as an argument, which lets a caller resolve it once for many
 * entries, and the JSON writer then prints the result.
 */
#include "novra-vault/vault_asset.hpp"

#include "novra-stores/catalog_enums.hpp"
#include "novra-stores/paths.hpp"
#include "novra-vault/vault_manifest.hpp"

namespace novra::vault {

// For a library root at /v/lib this gives /v/lib/.artistvault/thumbs. The path is just composed;
// nothing here checks or creates the folder.
std::optional<std::filesystem::path> vault_thumbs_dir(const std::vector<stores::VaultRoot>& roots) {
  const stores::VaultRoot* library = stores::find_library_root(roots);
  if (!library) return std::nullopt;
  return vault_folder(std::filesystem::path(library->path)) / "thumbs";
}

std::filesystem::path vault_thumbs_write_dir(const std::vector<stores::VaultRoot>& roots) {
  return vault_thumbs_dir(roots).value_or(stores::artistvault_dir() / "thumbs-local");
}

VaultAsset vault_asset_from_entry(const stores::IndexEntry& e, const std::string& root_id,
                                  const std::optional<std::filesystem::path>& thumbs_dir) {
  VaultAsset a;
  a.id = e.id;
  a.relPath = e.relPath;
  a.rootId = root_id;
  a.sizeBytes = e.sizeBytes;
  a.mtimeMs = e.mtimeMs;
  a.hydration = e.hydration;
  a.kind = e.kind;
  a.ext = e.ext;
  a.thumbState = e.thumbState;
  a.width = e.width;
  a.height = e.height;
  a.channels = e.channels;
  a.bitDepth = e.bitDepth;
  a.hdr = e.hdr;
  a.triCount = e.triCount;
  a.meshCount = e.meshCount;
  a.channelRole = e.channelRole;
  a.materialKey = e.materialKey;
  // The entry holds a path relative to the thumbnail folder. Without a library root, or before an
  // entry has a thumbnail, thumbPath stays unset, even if a file was written to the local
  // fallback.
  if (thumbs_dir && e.thumbRel) a.thumbPath = (*thumbs_dir / *e.thumbRel).string();
  a.error = e.error;
  return a;
}

// The three enums are written as their names, not as numbers.
void write_json(core::json::Writer& w, const VaultAsset& a) {
  w.begin_object()
      .member("id", a.id)
      .member("relPath", a.relPath)
      .member("rootId", a.rootId)
      .member("sizeBytes", a.sizeBytes)
      .member("mtimeMs", a.mtimeMs)
      .member("hydration", stores::hydration_name(a.hydration))
      .member("kind", stores::asset_kind_name(a.kind))
      .member("ext", a.ext)
      .member("thumbState", stores::thumb_state_name(a.thumbState))
      .member_opt("width", a.width)
      .member_opt("height", a.height)
      .member_opt("channels", a.channels)
      .member_opt("bitDepth", a.bitDepth)
      .member_opt("hdr", a.hdr)
      .member_opt("triCount", a.triCount)
      .member_opt("meshCount", a.meshCount)
      .member_opt("channelRole", a.channelRole)
      .member_opt("materialKey", a.materialKey)
      .member_opt("thumbPath", a.thumbPath)
      .member_opt("error", a.error)
      .member("tags", a.tags)
      .end_object();
}

}  // namespace novra::vault
