#pragma once
// Chip files in the cloud company store: the upload of a bundle with its
// registration, and the download of a stored version into a local file
// checked against its recorded SHA-256.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-net/http_client.hpp"

namespace novra::ingest {

inline constexpr std::uint64_t kCloudPluginFileCap = 2147483648ull;

struct CloudPluginFileKey {
  std::string org;
  std::string plugin_id;
  std::string collection;
  std::string file_id;
};

// Hashes the bundle, asks whether this version is stored already, uploads
// and registers it when not, runs the storage sweep the database asks for,
// and (team flag) opens it to the team, which only warns when it fails. The
// bundle file is left in place. Returns the version's record.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> cloud_plugin_file_upload(cloud::CloudContext& cloud,
                                                                       const CloudPluginFileKey& key,
                                                                       std::string_view name, std::string_view note,
                                                                       const std::filesystem::path& bundle, bool team);

// Resolves the version (current when none) and streams its object into
// `temp`, whose digest must match the record. On failure `temp` is gone.
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> cloud_plugin_file_to_temp(cloud::CloudContext& cloud,
                                                                       const CloudPluginFileKey& key,
                                                                       std::optional<std::int64_t> version,
                                                                       const std::filesystem::path& temp);

}  // namespace novra::ingest
