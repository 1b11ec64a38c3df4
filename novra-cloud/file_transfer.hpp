#pragma once
// Moving chip files out of cloud storage: the authorised GET of one object of
// the bucket "plugin-files" (one forced refresh and resend on HTTP 401), and
// the streaming of a reply body into a local file while it is hashed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

struct PluginFileRequest {
  CloudEndpoint endpoint;
  std::string object_path;  // canonical, from parse_company_file_path
  const HttpClient* client = nullptr;
  std::string context;  // names network failures
};

// Receives a reply's status and headers, then its body piece by piece;
// false from either stops the transfer.
struct BodySink {
  std::function<bool(long status, const HttpHeaders& headers)> on_response;
  std::function<bool(std::string_view)> on_body;
};

// One send of the GET; with a sink the body streams into it.
[[nodiscard]] std::expected<HttpResponse, core::ApiError> plugin_file_object_send(const PluginFileRequest& request,
                                                                    const std::string& access_token,
                                                                    const BodySink* sink = nullptr);
// The reply whatever its status (at most two sends); the caller judges it.
[[nodiscard]] std::expected<HttpResponse, core::ApiError> plugin_file_object_get(CloudContext& cloud,
                                                                   const PluginFileRequest& request);

struct HashedDownload {
  std::uint16_t status = 0;
  std::string sha256;       // of the bytes written
  std::uint64_t bytes = 0;
  std::string error_body;   // the body of a non-2xx reply, which is not written
};

inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// Creates (or truncates) the file at `path` and runs `send` with a sink that
// hashes a 2xx body and writes it through an 8 KiB buffer; another reply's
// body is kept as text (up to kErrorBodyLimit) for the caller to map. A body
// that breaks off is io "download body: <error>"; the file is left for the
// caller to remove.
[[nodiscard]] std::expected<HashedDownload, core::ApiError> download_to_temp_hashed(
    const std::filesystem::path& path,
    const std::function<std::expected<HttpResponse, core::ApiError>(const BodySink&)>& send);

}  // namespace novra::cloud
