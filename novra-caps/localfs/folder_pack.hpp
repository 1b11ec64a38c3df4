#pragma once
// A folder the user picked, packed for a chip as base64 of a gzip tar,
// without caches, version-control and package folders, editor leftovers and
// the desktop's thumbnail and layout files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"

namespace novra::caps::localfs {

struct FolderPack {
  std::string name;  // the folder's own name made safe; every entry starts with it
  std::string format = "targz";
  std::string data_b64;
  std::uint32_t file_count = 0;  // entries that are not folders
  bool operator==(const FolderPack&) const = default;
};
void write_json(core::json::Writer& w, const FolderPack& p);

// Whether an entry of this own name is left out of a pack (ASCII case
// ignored). Some rules hold for every entry, the others for non-folders.
bool localfs_pack_skips(std::string_view name, bool is_folder);

// The blocking body. Links are followed; a link back to an ancestor, a
// broken link or an unreadable folder ends the pack, even when the entry
// concerned would have been left out (what is below a left-out folder is
// never looked at). No partial pack is ever returned.
[[nodiscard]] std::expected<FolderPack, core::ApiError> localfs_pick_folder_pack(const std::filesystem::path& picked);

}  // namespace novra::caps::localfs
