/*
 * Moves whole objects to and from the storage service and deletes them in batches. Each operation
 * prepares its address and data once, then gives cloud_send_authorized a builder that makes a
 * fresh request for whatever token it is handed. Upload and delete turn a refusal into an error
 * themselves, while download hands the raw status and body back to the caller.
 */
#include "novra-cloud/storage.hpp"

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"

namespace novra::cloud {

std::expected<void, core::ApiError> storage_upload_object(CloudContext& cloud, const HttpClient& client,
                                                          std::string_view bucket, std::string_view path,
                                                          std::string body) {
  CloudEndpoint endpoint = cloud.endpoint();
  std::string url = fmt::format("{}/storage/v1/object/{}/{}", endpoint.base_url, bucket, path);
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request("POST", url, endpoint, token);
    r.headers.emplace_back("content-type", "application/octet-stream");
    r.body = body;  // each send its own copy: the resend carries the same bytes
    return r;
  };
  CloudReply reply = cloud_read_response(TRY(cloud_send_authorized(cloud, client, build, "upload")));
  if (reply.status >= 200 && reply.status <= 299) return {};
  // Makes uploads repeatable: a caller that retries after losing the first reply gets success,
  // though the stored object is not compared with this body.
  if (storage_is_duplicate(reply.status, reply.body)) return {};
  return std::unexpected(storage_error_from_response(reply.status, reply.body));
}

StorageGetOutcome storage_download_object(CloudContext& cloud, const HttpClient& client, const std::string& url,
                                          std::string_view publishable_key) {
  // url arrives complete, so this endpoint serves only to carry the caller's key into the request.
  CloudEndpoint endpoint{"", std::string(publishable_key)};
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request("GET", url, endpoint, token);
    r.headers.emplace_back("accept", std::string(kStorageAccept));
    return r;
  };
  auto reply = cloud_send_authorized(cloud, client, build, "download");
  // Keeps a failed send apart from a refusal: here no usable reply exists, while StorageRefused
  // below preserves the service's status and text for the caller to interpret.
  if (!reply) return std::move(reply).error();
  std::uint16_t status = reply_status(*reply);
  if (status < 200 || status > 299) return StorageRefused{status, std::move(reply->body)};
  return StorageBytes{std::move(reply->body)};
}

std::expected<std::uint64_t, core::ApiError> storage_delete_objects(CloudContext& cloud, const HttpClient& client,
                                                                    std::string_view bucket,
                                                                    const std::vector<std::string>& paths) {
  CloudEndpoint endpoint = cloud.endpoint();
  std::string url = fmt::format("{}/storage/v1/object/{}", endpoint.base_url, bucket);
  std::string body = compact_json(nlohmann::json{{"prefixes", paths}});
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request("DELETE", url, endpoint, token);
    set_json_body(r, body);
    return r;
  };
  CloudReply reply = cloud_read_response(TRY(cloud_send_authorized(cloud, client, build, "delete")));
  if (reply.status < 200 || reply.status > 299)
    return std::unexpected(storage_error_from_response(reply.status, reply.body));
  // The status has already confirmed the deletion, so an unreadable or non-array body is not an
  // error. A result of 0 therefore does not prove that nothing was removed.
  auto doc = core::json::parse(std::move(reply.body));
  if (!doc || !doc->root().is_array()) return 0;
  return doc->root().size();
}

}  // namespace novra::cloud
