/*
 * Sends a local bundle to the cloud store and brings a stored version back into a local file, with
 * the SHA-256 as the link in both directions. An upload hashes the file first, because the check
 * call, the object path and the registration are built from that digest; the transfer has to end
 * before the registration names the object. A download gets the storage path from the database,
 * compares the hash in that path with the recorded one, streams the object and compares the digest
 * of what arrived.
 */
#include "novra-ingest/cloud_chip_files.hpp"

#include "novra-cloud/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/file_transfer.hpp"
#include "novra-cloud/plugin_file_upload.hpp"
#include "novra-cloud/rpc_call.hpp"
#include "novra-cloud/storage.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;
using nlohmann::json;

constexpr std::size_t kHashRead = 256 * 1024;

json key_args(const CloudPluginFileKey& key) {
  return {{"p_org", key.org}, {"p_plugin", key.plugin_id}, {"p_collection", key.collection}, {"p_file_id", key.file_id}};
}

// Text that is blank after trimming is sent as JSON null, not as an empty string: "  " gives null,
// " rev B " gives "rev B".
json trimmed_or_null(std::string_view text) {
  std::string_view t = core::unicode_trim(text);
  return t.empty() ? json(nullptr) : json(std::string(t));
}

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

// Digest and size are taken from the same reads, so they describe the same bytes even if the file
// changes while it is open.
std::expected<FileDigest, ApiError> hash_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::api_error_io(std::strerror(errno)));
  platform::Sha256 digest;
  std::unique_ptr<char[]> buffer(new char[kHashRead]);
  FileDigest out;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.get(), kHashRead);
    // A signal can interrupt the read before a byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    out.size += static_cast<std::uint64_t>(n);
  }
  out.sha256 = digest.digest_hex();
  return out;
}

}  // namespace

std::expected<json, ApiError> cloud_plugin_file_upload(cloud::CloudContext& cloud, const CloudPluginFileKey& key,
                                                       std::string_view name, std::string_view note,
                                                       const std::filesystem::path& bundle, bool team) {
  FileDigest digest = TRY(hash_file(bundle));
  if (digest.size == 0)
    return std::unexpected(core::api_error_invalid_argument("empty upload body"));
  // The cap itself is still accepted: 2147483648 bytes pass, 2147483649 are refused. Both size
  // tests come before the first cloud call.
  if (digest.size > kCloudPluginFileCap)
    return std::unexpected(core::api_error_invalid_argument(
        fmt::format("file too large: {} bytes (cap {})", digest.size, kCloudPluginFileCap)));
  json check = key_args(key);
  check["p_size"] = digest.size;
  check["p_sha256"] = digest.sha256;
  json record = TRY(cloud::cloud_rpc_call(cloud, "pf_upload_check", check));
  // Only a literal true skips the transfer. An answer that is no object, lacks the key or holds
  // another value leads to a full upload.
  bool unchanged = record.is_object() && record.contains("unchanged") && record["unchanged"] == json(true);
  if (!unchanged) {
    std::string user = TRY(cloud.current_user_id());
    std::string path = TRY(cloud::storage_object_path(key.org, key.plugin_id, user, digest.sha256));
    TRY(cloud::cloud_plugin_file_upload_resumable(cloud, path, bundle, digest.size, digest.sha256));
    json reg = key_args(key);
    reg["p_sha256"] = digest.sha256;
    reg["p_size"] = digest.size;
    reg["p_name"] = trimmed_or_null(name);
    reg["p_note"] = trimmed_or_null(note);
    // The inner TRY runs first, so a failed registration returns before the sweep. What the sweep
    // call returns becomes the record.
    record = cloud::cloud_plugin_files_gc(cloud, key.org, TRY(cloud::cloud_rpc_call(cloud, "pf_register", reg)));
  }
  // Stands outside the upload branch, so sending an unchanged bundle again with the team flag
  // still applies the acl.
  if (team) {
    json acl = key_args(key);
    acl["p_acl"] = {{"mode", "team"}};
    if (auto shared = cloud::cloud_rpc_call(cloud, "pf_set_acl", acl); !shared)
      cloud.warn("cloud.files", fmt::format("upload {}: team acl not applied: {}", key.file_id, shared.error().message));
  }
  return record;
}

std::expected<std::uint64_t, ApiError> cloud_plugin_file_to_temp(cloud::CloudContext& cloud,
                                                                 const CloudPluginFileKey& key,
                                                                 std::optional<std::int64_t> version,
                                                                 const std::filesystem::path& temp) {
  json args = key_args(key);
  args["p_v"] = version ? json(*version) : json(nullptr);
  json answer = TRY(cloud::cloud_rpc_call(cloud, "pf_download", args));
  if (!answer.is_object() || !answer.contains("storage"))
    return std::unexpected(core::api_error_internal("cloud: pf_download sent no storage"));
  const json& storage = answer["storage"];
  // A missing or non-string member becomes an empty string. The contains test has to come first,
  // since indexing a const json object with an absent key is undefined.
  auto text_of = [&](const char* member) {
    return storage.is_object() && storage.contains(member) && storage[member].is_string()
               ? storage[member].get<std::string>()
               : std::string();
  };
  cloud::CompanyFilePath stored = TRY(cloud::parse_company_file_path(key.org, "*", text_of("path")));
  // The recorded hash is trimmed and lower-cased before the comparison, and a mismatch ends the
  // call before a byte is transferred.
  if (core::ascii_lower(core::unicode_trim(text_of("sha256"))) != stored.hash)
    return std::unexpected(core::api_error_invalid_argument("file path does not match its hash"));
  net::HttpClient client = TRY(cloud.transfer_client());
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
  // Takes the token together with its possible error, so a failed token request and a failed
  // transfer end in the same cleanup below.
  auto fetch_with = [&](std::expected<std::string, ApiError> token) -> std::expected<cloud::HashedDownload, ApiError> {
    if (!token) return novra::fail(std::move(token).error());
    return fetch(*token);
  };
  auto got = fetch_with(cloud::cloud_access_token(cloud));
  // One retry with a refreshed token. A second 401 is not retried and falls through to the status
  // test.
  if (got && got->status == 401) got = fetch_with(cloud::cloud_force_refresh(cloud));
  if (!got) {
    remove_temp();
    return novra::fail(std::move(got).error());
  }
  if (got->status < 200 || got->status > 299) {
    remove_temp();
    return std::unexpected(cloud::storage_error_from_response(got->status, got->error_body));
  }
  // A 2xx status says nothing about the content, so the digest of the received bytes decides
  // whether the file is kept.
  if (got->sha256 != stored.hash) {
    remove_temp();
    return std::unexpected(core::api_error_invalid_argument("the stored file does not match its hash - refusing it"));
  }
  return got->bytes;
}

}  // namespace novra::ingest
