#pragma once
// Turning the package a command names into a local file: a vault asset is
// used in place; a team-server version lives in its own cook-cache entry.
// Each source also names the cook-cache entry its large cooks go to.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "src/substance/cook_request.hpp"
#include "src/substance/describe_cache.hpp"

namespace novra::app::substance {

struct SbsLocalSource {
  std::filesystem::path sbsarPath;
  std::filesystem::path cacheEntry;
  bool fromCache = false;
};

// The team-server session, or invalidState "not signed in to a team server"
// (retryable).
[[nodiscard]] std::expected<ServerSession, core::ApiError> sbs_server_session(AppHandle& app);

// The capability check for a target: "substance", and for a team-server
// target a team-server session too.
[[nodiscard]] std::expected<void, core::ApiError> sbs_target_gate(AppHandle& app, std::string_view plugin_id,
                                                                  const SbsTarget& target);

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

[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> resolve_asset_sbsar(AppHandle& app,
                                                                                     std::string_view plugin_id,
                                                                                     std::string_view asset_id);
[[nodiscard]] std::expected<SbsLocalSource, core::ApiError> sbs_source_resolve(AppHandle& app,
                                                                               std::string_view plugin_id,
                                                                               const SbsTarget& target);
[[nodiscard]] std::expected<SharedDescription, core::ApiError> sbs_describe_target(AppHandle& app,
                                                                                  std::string_view plugin_id,
                                                                                  const SbsTarget& target);

}  // namespace novra::app::substance
