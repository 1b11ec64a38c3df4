#pragma once
// Turning the package a command names into a local file: a vault asset is
// used in place; a team-server version lives in its own cook-cache entry.
// Each source also names the cook-cache entry its large cooks go to.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-substance/cook_request.hpp"
#include "novra-substance/describe_cache.hpp"

namespace novra::substance {

struct SbsLocalSource {
  std::filesystem::path sbsarPath;
  std::filesystem::path cacheEntry;
  bool fromCache = false;
};

// "local-" + the FNV-1a 32 of the path's text, 8 lower-case hex digits.
std::string sbs_local_entry_name(const std::filesystem::path& sbsar);
// The team-server entry: coll-fileId-v<version>, with a hash of the raw
// names when sanitising them changed anything.
std::string sbs_server_entry_name(std::string_view coll, std::string_view file_id, std::int64_t version);
// The first n characters, ASCII letters, digits, ".", "_" and "-" kept,
// every other character "-".
std::string safe_name_chars(std::string_view text, std::size_t n);

// Whether the name's extension is "sbsar", ASCII case ignored.
bool sbs_has_sbsar_extension(const std::filesystem::path& p);
// The first regular file (links followed) with that extension directly in
// the folder.
std::optional<std::filesystem::path> sbs_find_sbsar(const std::filesystem::path& folder);

// A vault asset's package, used where it lies; its entry is named for its
// path.
[[nodiscard]] std::expected<SbsLocalSource, core::ApiError> sbs_asset_source(const std::filesystem::path& sbsar);

}  // namespace novra::substance
