#include "novra-cloud/chip_blobs.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include "novra-core/base64.hpp"
#include "novra-core/hex.hpp"
#include "novra-core/text.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/storage.hpp"
#include "novra-cloud/uuid_forms.hpp"

namespace novra::cloud {

namespace {

core::ApiError invalid(std::string_view text) { return core::api_error_invalid_argument(text); }

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  return core::hex_lower(digest);
}

}  // namespace

bool blob_ext_is_valid(std::string_view ext) {
  if (ext.empty() || ext.size() > 8) return false;
  for (char c : ext)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::expected<std::string, core::ApiError> chip_blob_object_path(std::string_view org_id, std::string_view plugin_id,
                                                                 std::string_view blob_id) {
  if (!parse_uuid_any_form(org_id)) return std::unexpected(invalid("bad company id"));
  if (!valid_name_segment(plugin_id)) return std::unexpected(invalid("bad chip id"));
  bool blob_ok = blob_id.find('.') == 64 && blob_ext_is_valid(blob_id.substr(65));
  for (std::size_t i = 0; blob_ok && i < 64; ++i)
    blob_ok = (blob_id[i] >= '0' && blob_id[i] <= '9') || (blob_id[i] >= 'a' && blob_id[i] <= 'f');
  if (!blob_ok) return std::unexpected(invalid("bad file id"));
  return fmt::format("{}/{}/{}", core::ascii_lower(org_id), plugin_id, blob_id);
}

void write_json(core::json::Writer& w, const BlobUploadResult& r) {
  w.begin_object().member("blobId", r.blobId).member("size", r.size).end_object();
}

std::expected<BlobUpload, core::ApiError> cloud_blob_upload_check(std::string_view org_id, std::string_view plugin_id,
                                                                  std::string_view ext, std::string_view data) {
  auto bytes = core::base64_decode(core::unicode_trim(data));
  if (!bytes) return std::unexpected(invalid("file data is not valid base64"));
  if (bytes->empty()) return std::unexpected(invalid("empty upload body"));
  if (bytes->size() > kChipBlobMaxBytes)
    return std::unexpected(invalid(fmt::format("file too large: {} bytes (cap {})", bytes->size(), kChipBlobMaxBytes)));
  std::string hash = blake3_hex(*bytes);
  std::string extension = core::ascii_lower(core::unicode_trim(ext));
  if (!blob_ext_is_valid(extension)) return std::unexpected(invalid("ext must be 1-8 letters or digits"));
  std::string blob_id = hash + "." + extension;
  std::string path = TRY(chip_blob_object_path(org_id, plugin_id, blob_id));
  return BlobUpload{std::move(path), std::move(blob_id), std::move(*bytes)};
}

std::expected<BlobUploadResult, core::ApiError> cloud_blob_upload_task(CloudContext& cloud, BlobUpload upload) {
  HttpClient client = TRY(cloud.agent_client());
  std::uint64_t size = upload.bytes.size();
  TRY(storage_upload_object(cloud, client, "plugin-blobs", upload.object_path, std::move(upload.bytes)));
  return BlobUploadResult{std::move(upload.blob_id), size};
}

std::expected<std::string, core::ApiError> cloud_blob_download_task(CloudContext& cloud, const std::string& object_path) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  StorageGetOutcome got = storage_download_object(
      cloud, client, fmt::format("{}/storage/v1/object/authenticated/plugin-blobs/{}", endpoint.base_url, object_path),
      endpoint.publishable_key);
  if (auto* bytes = std::get_if<StorageBytes>(&got)) return core::base64_encode(bytes->bytes);
  if (auto* refused = std::get_if<StorageRefused>(&got))
    return std::unexpected(storage_error_from_response(refused->status, refused->body));
  return std::unexpected(std::get<core::ApiError>(std::move(got)));
}

}  // namespace novra::cloud
