#pragma once
// Chip blobs in the bucket "plugin-blobs", content-addressed: the blob id is
// the BLAKE3 digest of the bytes (64 lower-case hex digits), a full stop and
// an extension of 1 to 8 lower-case letters or digits, so the same file
// uploaded twice is the same object.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::size_t kChipBlobMaxBytes = 10485760;

bool blob_ext_is_valid(std::string_view ext);
// "<orgId lower-cased>/<pluginId>/<blobId>"; "bad company id", "bad chip id"
// or "bad file id".
[[nodiscard]] std::expected<std::string, core::ApiError> chip_blob_object_path(std::string_view org_id, std::string_view plugin_id,
                                                                 std::string_view blob_id);

struct BlobUpload {
  std::string object_path;
  std::string blob_id;
  std::string bytes;
};
struct BlobUploadResult {
  std::string blobId;
  std::uint64_t size = 0;
};
void write_json(core::json::Writer& w, const BlobUploadResult& r);

// The command's checks, in order, before any network work.
[[nodiscard]] std::expected<BlobUpload, core::ApiError> cloud_blob_upload_check(std::string_view org_id, std::string_view plugin_id,
                                                                  std::string_view ext, std::string_view data);
[[nodiscard]] std::expected<BlobUploadResult, core::ApiError> cloud_blob_upload_task(CloudContext& cloud, BlobUpload upload);
// The blob's bytes in standard base64.
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_blob_download_task(CloudContext& cloud, const std::string& object_path);

}  // namespace novra::cloud
