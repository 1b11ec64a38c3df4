/*
 * Uploads a chip file to the bucket "plugin-files" and clears away objects the server lists as
 * garbage. A small file goes up in one request; a larger one is sent in chunks, where the server's
 * acknowledged offset, not the amount sent, decides what is read next. The garbage sweep runs only
 * when a record asks for it, and its failure does not reach the caller.
 */
#include "novra-cloud/plugin_file_upload.hpp"

#include <algorithm>

#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/rpc_call.hpp"
#include "novra-cloud/storage.hpp"
#include "novra-cloud/upload.hpp"

namespace novra::cloud {

namespace {

// Offset queries allowed between two acknowledged chunks.
constexpr int kOffsetQueries = 3;

// Goes through the same mapping as a real 409 reply, so callers meet one form of storage error.
std::unexpected<core::ApiError> lost_place() {
  return std::unexpected(
      storage_error_from_response(409, R"({"message":"the resumable upload lost its place"})"));
}

std::expected<void, core::ApiError> sweep(CloudContext& cloud, std::string_view org_id) {
  nlohmann::json answer = TRY(cloud_rpc_call(cloud, "pf_gc", nlohmann::json{{"p_org", std::string(org_id)}}));
  std::vector<std::string> paths;
  if (answer.is_object() && answer.contains("paths") && answer["paths"].is_array())
    for (const nlohmann::json& p : answer["paths"]) {
      // The limit counts the strings collected, so entries of another type do not use it up.
      if (paths.size() == kPluginFileSweepMax) break;
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  std::vector<std::string> canonical = TRY(plugin_file_sweep_paths(org_id, paths));
  if (canonical.empty()) return {};
  HttpClient client = TRY(cloud.transfer_client());
  TRY(storage_delete_objects(cloud, client, kPluginFilesBucket, canonical));
  return {};
}

}  // namespace

bool plugin_file_chunk_recoverable(const core::ApiError& error) {
  // An unset retryable counts as false, and the message prefix then decides.
  if (error.retryable.value_or(false)) return true;
  for (std::string_view prefix : {"storage:409:", "storage:423:", "storage:429:", "storage:460:"})
    if (error.message.starts_with(prefix)) return true;
  return false;
}

std::expected<void, core::ApiError> cloud_plugin_file_upload_resumable(CloudContext& cloud,
                                                                       std::string_view object_path,
                                                                       const std::filesystem::path& local,
                                                                       std::uint64_t size, std::string_view sha256) {
  if (size <= kPluginFileChunk)
    return storage_upload_bytes(cloud, kPluginFilesBucket, object_path, TRY(read_file_range(local, 0, size)));
  std::optional<std::string> url = TRY(tus_create(cloud, kPluginFilesBucket, object_path, size));
  if (!url) return {};
  UploadHash hash;
  std::uint64_t offset = 0;
  int attempts = 0;
  while (offset < size) {
    std::uint64_t end = std::min(size, offset + kPluginFileChunk);
    std::string chunk = TRY(read_file_range(local, offset, end));
    auto next = tus_patch(cloud, *url, offset, chunk);
    if (next) {
      // An acknowledgement that does not move forward would repeat this chunk forever.
      if (*next <= offset || *next > size) return lost_place();
      // Needs the old offset to know which part of the chunk was accepted, so it comes before the
      // assignment below.
      upload_hash_feed(hash, offset, chunk, *next);
      attempts = 0;
      offset = *next;
      continue;
    }
    // Queries are counted across failed sends and reset only by an acknowledgement. If each query
    // succeeds but each send fails, the fourth failed send ends the upload.
    if (!plugin_file_chunk_recoverable(next.error()) || attempts >= kOffsetQueries) return novra::fail(next.error());
    for (;;) {
      bool last_query = attempts == kOffsetQueries - 1;
      ++attempts;
      auto reported = tus_offset(cloud, *url);
      if (reported) {
        if (*reported > size) return lost_place();
        // May lie before or after the old offset; the chunk is read again from there. A value
        // equal to `size` ends the outer loop.
        offset = *reported;
        break;
      }
      if (last_query || !plugin_file_chunk_recoverable(reported.error())) return novra::fail(reported.error());
    }
  }
  return upload_verify(cloud, kPluginFilesBucket, object_path, sha256, upload_hash_check(hash, size, sha256));
}

std::expected<std::vector<std::string>, core::ApiError> plugin_file_sweep_paths(std::string_view org_id,
                                                                                const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::size_t taken = std::min(paths.size(), kPluginFileSweepMax);
  for (std::size_t i = 0; i < taken; ++i) out.push_back(TRY(parse_company_file_path(org_id, "*", paths[i])).path);
  return out;
}

nlohmann::json cloud_plugin_files_gc(CloudContext& cloud, std::string_view org_id, nlohmann::json record) {
  if (!record.is_object() || !record.contains("gcPending")) return record;
  // Only a JSON true counts; 1 or "true" just has the member removed.
  bool pending = record["gcPending"] == nlohmann::json(true);
  record.erase("gcPending");
  if (!pending) return record;
  // The record is returned even when the sweep fails, with a warning as the only trace.
  if (auto swept = sweep(cloud, org_id); !swept) cloud.warn("cloud.files", "sweep skipped: " + swept.error().message);
  return record;
}

}  // namespace novra::cloud
