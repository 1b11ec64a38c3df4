/*
 * Downloads and deletes chip files in the bucket "plugin-files" by path. The check proves that the
 * caller's digest is the one in the path, and the download then proves that the received bytes
 * have that digest, so the CompanyFilePath it is given should come from the check. The sweep sends
 * its paths as they are, which means they must already be canonical.
 */
#include "novra-cloud/plugin_file_objects.hpp"

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "platform/sha256.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/plugin_file_upload.hpp"
#include "novra-cloud/storage.hpp"

namespace novra::cloud {

std::expected<CompanyFilePath, core::ApiError> cloud_plugin_file_download_check(std::string_view org_id,
                                                                                std::string_view path,
                                                                                std::string_view sha256) {
  CompanyFilePath parsed = TRY(parse_company_file_path(org_id, "*", path));
  // Upper-case digits or surrounding blanks in the caller's digest do not matter; a different
  // digest fails before any request is made.
  if (core::ascii_lower(core::unicode_trim(sha256)) != parsed.hash)
    return std::unexpected(core::api_error_invalid_argument("file path does not match its hash"));
  return parsed;
}

std::expected<std::string, core::ApiError> cloud_plugin_file_download_task(CloudContext& cloud,
                                                                           const CompanyFilePath& file) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.transfer_client());
  std::string url =
      fmt::format("{}/storage/v1/object/authenticated/{}/{}", endpoint.base_url, kPluginFilesBucket, file.path);
  StorageGetOutcome got = storage_download_object(cloud, client, url, endpoint.publishable_key);
  // A failed call is passed on unchanged, while a refusal by the storage is first mapped from its
  // status and body.
  if (auto* failed = std::get_if<core::ApiError>(&got)) return std::unexpected(std::move(*failed));
  if (auto* refused = std::get_if<StorageRefused>(&got))
    return std::unexpected(storage_error_from_response(refused->status, refused->body));
  std::string& bytes = std::get<StorageBytes>(got).bytes;
  // The whole body is in memory by now, so no unproven byte reaches the caller.
  if (platform::sha256_hex(bytes) != file.hash)
    return std::unexpected(core::api_error_invalid_argument("the stored file does not match its hash - refusing it"));
  return std::move(bytes);
}

std::expected<std::uint64_t, core::ApiError> cloud_plugin_file_sweep_task(CloudContext& cloud,
                                                                          const std::vector<std::string>& paths) {
  HttpClient client = TRY(cloud.transfer_client());
  return storage_delete_objects(cloud, client, kPluginFilesBucket, paths);
}

}  // namespace novra::cloud
