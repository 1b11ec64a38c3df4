#pragma once
// Team-server packages: the latest or a given version of a chip file,
// downloaded once as its stored bundle (a gzip-compressed tar) into its own
// cook-cache entry, which is filled under a ".partial-" name and renamed
// into place whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-substance/entries_in_use.hpp"
#include "novra-substance/server_files.hpp"
#include "novra-substance/sources.hpp"

namespace novra::substance {

// The largest integer `v` of the elements of a versions array.
std::optional<std::int64_t> sbs_max_version(const nlohmann::json& versions);

// The entry of a version, downloaded when absent; the eviction that follows a
// download spares the entries running cooks hold in `in_use`.
[[nodiscard]] std::expected<SbsLocalSource, core::ApiError> sbs_server_versions(const SbsServer& server,
                                                                                const std::string& plugin_id,
                                                                                const std::string& coll,
                                                                                const std::string& file_id,
                                                                                std::optional<std::int64_t> version,
                                                                                const SbsEntriesInUse& in_use);

// The first .sbsar member of the file's bundle, extracted into `dest`; with
// `package_naming` under a plain name ending in ".sbsar".
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> sbs_source_local_file(
    const SbsServer& server, const std::string& plugin_id, const std::string& coll, const std::string& file_id,
    std::optional<std::int64_t> version, const std::filesystem::path& dest, bool package_naming);

}  // namespace novra::substance
