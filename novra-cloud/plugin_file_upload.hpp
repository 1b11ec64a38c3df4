#pragma once
// The byte transfer of one chip-file version into the bucket "plugin-files"
// (one request up to 6 MiB, resumable 6 MiB chunks above, resumed from the
// backend's offset after a failed chunk), and the storage sweep that the
// database asks for when it registers a version. Both block the caller.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::string_view kPluginFilesBucket = "plugin-files";
inline constexpr std::uint64_t kPluginFileChunk = 6 * 1024 * 1024;
inline constexpr std::size_t kPluginFileSweepMax = 100;

// Whether a failed chunk is worth asking the backend where it stands.
bool plugin_file_chunk_recoverable(const core::ApiError& error);

// Uploads the `size` bytes of `local` to `object_path`; above 6 MiB the
// stored object is checked against `sha256` at the end and removed when it
// differs.
[[nodiscard]] std::expected<void, core::ApiError> cloud_plugin_file_upload_resumable(
    CloudContext& cloud, std::string_view object_path, const std::filesystem::path& local, std::uint64_t size,
    std::string_view sha256);

// The canonical form of the first 100 entries (any chip of the company), or
// the first bad entry's error.
[[nodiscard]] std::expected<std::vector<std::string>, core::ApiError> plugin_file_sweep_paths(
    std::string_view org_id, const std::vector<std::string>& paths);

// The record without `gcPending`; when it was true, the paths that `pf_gc`
// names are deleted first. A failing sweep is a warning only.
nlohmann::json cloud_plugin_files_gc(CloudContext& cloud, std::string_view org_id, nlohmann::json record);

}  // namespace novra::cloud
