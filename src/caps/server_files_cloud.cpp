/*
 * Stores chip files in cloud storage and fetches them back, with RPC calls keeping the records and
 * object paths ending in the content's SHA-256. An upload hashes the bundle, asks whether the
 * content is already current, and if not sends the object, registers it and sweeps garbage when
 * told to. A download asks for the stored path, fetches into a temporary file and compares hashes
 * before reporting success. Sharing and sweeping are extras whose failure is logged without
 * failing the upload.
 */
#include "src/caps/server_files_cloud.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "novra-core/try.hpp"
#include "src/caps/server_files_stream_post.hpp"
#include "src/cloud/cloud_errors.hpp"
#include "src/cloud/cloud_requests.hpp"
#include "src/cloud/file_names.hpp"
#include "src/cloud/file_transfer.hpp"
#include "src/cloud/rpc_call.hpp"
#include "src/cloud/storage.hpp"

namespace novra::app::caps {
namespace {

using core::ApiError;
using nlohmann::json;

constexpr std::string_view kBucket = "plugin-files";
constexpr std::size_t kHashRead = 256 * 1024;
constexpr std::size_t kSweepLimit = 100;

// The four arguments that identify a file; the callers add their own members to this object.
json key_args(const CloudPluginFileKey& key) {
  return {{"p_org", key.org}, {"p_plugin", key.plugin_id}, {"p_collection", key.collection}, {"p_file_id", key.file_id}};
}

// Text that is blank after trimming is sent as null, so "  " and a missing note look the same to
// the server.
json trimmed_or_null(std::string_view text) {
  std::string_view t = core::unicode_trim(text);
  return t.empty() ? json(nullptr) : json(std::string(t));
}

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

// Reads in 256 KiB pieces, so memory use does not grow with the file. The size is the count of
// bytes hashed, not a separate stat, so size and digest describe the same read.
std::expected<FileDigest, ApiError> hash_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::api_error_io(std::strerror(errno)));
  platform::Sha256 digest;
  std::unique_ptr<char[]> buffer(new char[kHashRead]);
  FileDigest out;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.get(), kHashRead);
    // A read interrupted by a signal is repeated; it is not a failure of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    out.size += static_cast<std::uint64_t>(n);
  }
  out.sha256 = digest.digest_hex();
  return out;
}

// The object's bytes streamed from the bundle; on 401 one forced refresh
// and a second send. An object that is already there counts as stored.
std::expected<void, ApiError> upload_object(cloud::CloudContext& cloud, const std::filesystem::path& bundle,
                                            std::uint64_t size, const std::string& path) {
  platform::UniqueFd fd(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::api_error_io(std::strerror(errno)));
  HttpClient client = TRY(cloud.transfer_client());
  cloud::CloudEndpoint endpoint = cloud.endpoint();
  std::string url = fmt::format("{}/storage/v1/object/{}/{}", endpoint.base_url, kBucket, path);
  // Takes the token as a parameter so that the retry builds its headers with the refreshed one.
  auto send = [&](const std::string& token) -> std::expected<StreamedReply, ApiError> {
    HttpHeaders headers = {{"apikey", endpoint.publishable_key},
                           {"authorization", "Bearer " + token},
                           {"content-type", "application/octet-stream"}};
    auto reply = post_file_streamed(client.config(), url, headers, fd.get(), size);
    if (!reply) return std::unexpected(cloud::cloud_network_error("upload", reply.error()));
    return std::move(*reply);
  };
  StreamedReply reply = TRY(send(TRY(cloud::cloud_access_token(cloud))));
  if (reply.status == 401) reply = TRY(send(TRY(cloud::cloud_force_refresh(cloud))));
  // Clamped before narrowing: a plain cast would wrap 65736 to 200 and pass it off as success,
  // whereas here it becomes 65535.
  auto status = static_cast<std::uint16_t>(std::clamp(reply.status, 0L, 65535L));
  if (status >= 200 && status <= 299) return {};
  // The path ends in the content's hash, so an object already stored there stands for the same
  // content and the upload can go on to registration.
  if (cloud::storage_is_duplicate(status, reply.body)) return {};
  return std::unexpected(cloud::storage_error_from_response(status, reply.body));
}

// Asks the server which objects are no longer needed and deletes them from storage. An answer
// without a "paths" array is treated as nothing to do.
std::expected<void, ApiError> sweep(cloud::CloudContext& cloud, const std::string& org) {
  json answer = TRY(cloud::cloud_rpc_call(cloud, "pf_gc", json{{"p_org", org}}));
  std::vector<std::string> paths;
  if (answer.is_object() && answer.contains("paths") && answer["paths"].is_array())
    for (const json& p : answer["paths"]) {
      // Takes at most the first 100 text entries; the rest of the answer is ignored in this run.
      if (paths.size() == kSweepLimit) break;
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  std::vector<std::string> canonical;
  // Every path is parsed against this organisation before the first deletion, so one path that
  // does not parse stops the sweep with nothing deleted.
  for (const std::string& p : paths) canonical.push_back(TRY(cloud::parse_company_file_path(org, "*", p)).path);
  if (canonical.empty()) return {};
  HttpClient client = TRY(cloud.transfer_client());
  TRY(cloud::storage_delete_objects(cloud, client, kBucket, canonical));
  return {};
}

// The record without `gcPending`; a pending collection is swept first.
json collect_garbage(cloud::CloudContext& cloud, const std::string& org, json record) {
  if (!record.is_object() || !record.contains("gcPending")) return record;
  // Only a JSON true counts as pending. The member is erased either way, so callers do not see it.
  bool pending = record["gcPending"] == json(true);
  record.erase("gcPending");
  if (!pending) return record;
  // The file is registered by now, so a failed sweep is only a warning.
  if (auto swept = sweep(cloud, org); !swept) cloud.warn("cloud.files", "sweep skipped: " + swept.error().message);
  return record;
}

}  // namespace

// Returns the server's record, either from the check when the content is unchanged or from the
// registration. The size limits are applied before the first cloud call.
std::expected<json, ApiError> cloud_plugin_file_upload(cloud::CloudContext& cloud, const CloudPluginFileKey& key,
                                                       std::string_view name, std::string_view note,
                                                       const std::filesystem::path& bundle, bool team) {
  FileDigest digest = TRY(hash_file(bundle));
  if (digest.size == 0)
    return std::unexpected(core::api_error_invalid_argument("empty upload body"));
  if (digest.size > kCloudPluginFileCap)
    return std::unexpected(core::api_error_invalid_argument(
        fmt::format("file too large: {} bytes (cap {})", digest.size, kCloudPluginFileCap)));
  json check = key_args(key);
  check["p_size"] = digest.size;
  check["p_sha256"] = digest.sha256;
  json record = TRY(cloud::cloud_rpc_call(cloud, "pf_upload_check", check));
  // Anything but a JSON true, including a missing member, leads to a full upload.
  bool unchanged = record.is_object() && record.contains("unchanged") && record["unchanged"] == json(true);
  if (!unchanged) {
    std::string user = TRY(cloud.current_user_id());
    // Built as org/plugin/user/hash, then put through the same parser that downloads use; the
    // parsed form is what gets sent.
    std::string path =
        TRY(cloud::parse_company_file_path(key.org, key.plugin_id,
                                           fmt::format("{}/{}/{}/{}", key.org, key.plugin_id, user, digest.sha256)))
            .path;
    // The object has to be stored before pf_register records it, or the record would point to a
    // file that is not there.
    TRY(upload_object(cloud, bundle, digest.size, path));
    json reg = key_args(key);
    reg["p_sha256"] = digest.sha256;
    reg["p_size"] = digest.size;
    reg["p_name"] = trimmed_or_null(name);
    reg["p_note"] = trimmed_or_null(note);
    record = collect_garbage(cloud, key.org, TRY(cloud::cloud_rpc_call(cloud, "pf_register", reg)));
  }
  // Also runs for unchanged content, so uploading the same file again with `team` set can still
  // share it. A failure leaves the file uploaded and is only logged.
  if (team) {
    json acl = key_args(key);
    acl["p_acl"] = {{"mode", "team"}};
    if (auto shared = cloud::cloud_rpc_call(cloud, "pf_set_acl", acl); !shared)
      cloud.warn("cloud.files", fmt::format("upload {}: team acl not applied: {}", key.file_id, shared.error().message));
  }
  return record;
}

// On success `temp` holds the verified file and its byte count is returned. Errors before the
// fetch leave `temp` untouched; later ones remove it.
std::expected<std::uint64_t, ApiError> cloud_plugin_file_to_temp(cloud::CloudContext& cloud,
                                                                 const CloudPluginFileKey& key,
                                                                 std::optional<std::int64_t> version,
                                                                 const std::filesystem::path& temp) {
  json args = key_args(key);
  // No version is sent as an explicit null.
  args["p_v"] = version ? json(*version) : json(nullptr);
  json answer = TRY(cloud::cloud_rpc_call(cloud, "pf_download", args));
  if (!answer.is_object() || !answer.contains("storage"))
    return std::unexpected(core::api_error_internal("cloud: pf_download sent no storage"));
  const json& storage = answer["storage"];
  auto text_of = [&](const char* member) {
    return storage.is_object() && storage.contains(member) && storage[member].is_string()
               ? storage[member].get<std::string>()
               : std::string();
  };
  cloud::CompanyFilePath stored = TRY(cloud::parse_company_file_path(key.org, "*", text_of("path")));
  // Checked before any bytes are fetched: the reported hash, trimmed and lower-cased, has to equal
  // the one in the path.
  if (core::ascii_lower(core::unicode_trim(text_of("sha256"))) != stored.hash)
    return std::unexpected(core::api_error_invalid_argument("file path does not match its hash"));
  HttpClient client = TRY(cloud.transfer_client());
  cloud::PluginFileRequest request{cloud.endpoint(), stored.path, &client, "download"};
  auto fetch = [&](const std::string& token) {
    return cloud::download_to_temp_hashed(temp, [&](const cloud::BodySink& sink) {
      return cloud::plugin_file_object_send(request, token, &sink);
    });
  };
  auto remove_temp = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };
  // Takes the token as a result, so a failed refresh after a 401 reaches the same cleanup as a
  // failed fetch. Returning early with TRY would skip remove_temp.
  auto fetch_with = [&](std::expected<std::string, ApiError> token) -> std::expected<cloud::HashedDownload, ApiError> {
    if (!token) return std::unexpected(std::move(token).error());
    return fetch(*token);
  };
  auto got = fetch_with(cloud::cloud_access_token(cloud));
  // One refresh and one more attempt; a second 401 falls through to the status check below.
  if (got && got->status == 401) got = fetch_with(cloud::cloud_force_refresh(cloud));
  if (!got) {
    remove_temp();
    return std::unexpected(std::move(got).error());
  }
  if (got->status < 200 || got->status > 299) {
    remove_temp();
    return std::unexpected(cloud::storage_error_from_response(got->status, got->error_body));
  }
  // Compares the hash of the bytes received with the one in the path, so truncated or altered
  // content is removed instead of being handed to the caller.
  if (got->sha256 != stored.hash) {
    remove_temp();
    return std::unexpected(core::api_error_invalid_argument("the stored file does not match its hash - refusing it"));
  }
  return got->bytes;
}

}  // namespace novra::app::caps
