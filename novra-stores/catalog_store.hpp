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
#include "novra-stores/index_table.hpp"
#include "novra-stores/state_cache.hpp"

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
  std::unordered_map<std::string, IndexTable> index_cache;
  // A scan's batches, each the root's whole list: kept as written and packed
  // into index_cache when the root is read. A root is in one of the two
  // maps, never both.
  std::unordered_map<std::string, std::vector<IndexEntry>> index_written;
  // Changes whenever index_cache does, to a value no store has had before:
  // views built over the cache compare it to know they still hold.
  std::uint64_t index_generation = 0;
  // The library's state documents as last read, and their merge.
  StateFolderCache state_cache;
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
// <root>/.artistvault/state: where the devices' state documents lie when the
// root is the library.
std::filesystem::path root_state_dir(const std::filesystem::path& root);

// Opens (and creates) the store folder. `fingerprint` is this machine's
// identity text: an identity on disk made for another fingerprint is
// replaced by a new one. Never fails; problems on disk are absorbed.
// A fresh value for index_generation, unique in the process.
std::uint64_t next_catalog_generation();

CatalogStore open_catalog_store(std::filesystem::path dir, std::string_view fingerprint,
                                std::string_view display_name);

}  // namespace novra::stores
