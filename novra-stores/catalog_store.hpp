#pragma once
// One vault scope's open catalog store: its folder ("device.json",
// "roots.json", "index/"), this device's identity with the clock, the vault
// roots and the catalog indexes read so far. The caller serialises every use.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "novra-stores/device_identity.hpp"
#include "novra-stores/index_entry.hpp"

namespace novra::stores {

// A folder the artist vault scans; kind "library" marks the library root.
struct VaultRoot {
  std::string id;
  std::string path;
  std::string kind;  // free text, compared byte for byte
  std::int64_t addedAtMs = 0;
  std::optional<std::string> libraryId;
  bool operator==(const VaultRoot&) const = default;
};

inline constexpr std::string_view kLibraryRootKind = "library";

struct CatalogStore {
  std::filesystem::path dir;
  DeviceIdentity identity;
  std::vector<VaultRoot> roots;
  std::unordered_map<std::string, std::vector<IndexEntry>> index_cache;
  // "device.json" or "roots.json" exists but could not be read when the store
  // opened: it is never written over, so a passing fault loses nothing.
  bool identity_file_kept = false;
  bool roots_file_kept = false;
  // Where a "roots.json" that did not parse was moved when the store opened.
  std::optional<std::filesystem::path> roots_set_aside;
};

// The first root of kind exactly "library".
const VaultRoot* find_library_root(const std::vector<VaultRoot>& roots);
// <library root>/.artistvault/state, or none without a library root.
std::optional<std::filesystem::path> library_state_dir(const std::vector<VaultRoot>& roots);

// Opens (and creates) the store folder. `fingerprint` is this machine's
// identity text: an identity on disk made for another fingerprint is
// replaced by a new one. Never fails; problems on disk are absorbed.
CatalogStore open_catalog_store(std::filesystem::path dir, std::string_view fingerprint,
                                std::string_view display_name);

}  // namespace novra::stores
