#pragma once
// Chip-file objects of the bucket "plugin-files" reached by their storage
// path: the deletion of a list of them and the download of one, whose bytes
// are handed over only when they match the SHA-256 that names them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/file_names.hpp"

namespace novra::cloud {

// The canonical path and hash of `path`, which `sha256` (trimmed, any case)
// must name.
[[nodiscard]] std::expected<CompanyFilePath, core::ApiError> cloud_plugin_file_download_check(std::string_view org_id,
                                                                                std::string_view path,
                                                                                std::string_view sha256);
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_plugin_file_download_task(CloudContext& cloud,
                                                                           const CompanyFilePath& file);

// Deletes the canonical paths in one request; the count the storage reports.
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> cloud_plugin_file_sweep_task(
    CloudContext& cloud, const std::vector<std::string>& paths);

}  // namespace novra::cloud
