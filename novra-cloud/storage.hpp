#pragma once
// The storage service of the cloud backend under /storage/v1/: one upload of
// a whole body, one authenticated read of an object, one deletion of a list
// of objects. Each takes the access token, and on HTTP 401 forces one
// refresh and sends once more.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::string_view kStorageAccept = "image/webp,image/*;q=0.8,*/*;q=0.5";

// POST "<base>/storage/v1/object/<bucket>/<path>" as application/octet-stream;
// a reply saying the object already exists counts as success. `path` is
// inserted as given: callers pass checked paths only.
[[nodiscard]] std::expected<void, core::ApiError> storage_upload_object(CloudContext& cloud, const HttpClient& client,
                                                          std::string_view bucket, std::string_view path,
                                                          std::string body);

struct StorageBytes {
  std::string bytes;
};
struct StorageRefused {
  std::uint16_t status = 0;
  std::string body;
};
using StorageGetOutcome = std::variant<StorageBytes, StorageRefused, core::ApiError>;

// GET of the full object address; checks neither size nor content.
StorageGetOutcome storage_download_object(CloudContext& cloud, const HttpClient& client, const std::string& url,
                                          std::string_view publishable_key);

// DELETE "<base>/storage/v1/object/<bucket>" with {"prefixes": paths}; the
// count of the reply's array (0 when it is not one).
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> storage_delete_objects(CloudContext& cloud, const HttpClient& client,
                                                                    std::string_view bucket,
                                                                    const std::vector<std::string>& paths);

}  // namespace novra::cloud
