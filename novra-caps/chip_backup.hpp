#pragma once
// Backup and restore of a chip's data store through one JSON bundle kept as
// a blob: {"collections": {name: [{"body", "id"}, ...]}, "createdAt", "pluginId", "version": 1}.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::caps {

struct BackupExport {
  std::string blobId;
  std::uint64_t bytes = 0;
  std::uint64_t collections = 0;
  std::uint64_t docs = 0;
};
struct BackupRestore {
  std::uint64_t collections = 0;
  std::uint64_t docs = 0;
};

[[nodiscard]] std::expected<void, core::ApiError> check_backup_plugin_id(std::string_view plugin_id);

// `base` is the plug-ins data folder; the bundle goes to base/blobs.
[[nodiscard]] std::expected<BackupExport, core::ApiError> backup_export(const std::filesystem::path& base, std::string_view plugin_id,
                                                          std::int64_t created_at);
// Refuses another chip's bundle, and bundles that would write the program's
// reserved "__" collections (checked before anything is written).
[[nodiscard]] std::expected<BackupRestore, core::ApiError> backup_restore(const std::filesystem::path& base,
                                                            std::string_view plugin_id, std::string_view blob_id);

std::string backup_export_json(const BackupExport& e);
std::string backup_restore_json(const BackupRestore& r);

}  // namespace novra::caps
