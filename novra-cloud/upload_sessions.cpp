/*
 * Runs uploads on behalf of a page, one call at a time. The target is checked and its object path
 * built first; a small upload then goes out at once, while a resumable one is registered under its
 * URL and continued by chunk calls. Each chunk is patched to the server before its acknowledged
 * part is fed to the session's hash, and the call that completes the file also verifies it.
 * Sessions are shared between calls under one mutex, which is released before a request is sent,
 * so a session can disappear while a chunk is in flight.
 */
#include "novra-cloud/upload_sessions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/flow_files.hpp"
#include "platform/sha256.hpp"

namespace novra::cloud {

namespace {

std::unexpected<core::ApiError> invalid(std::string_view message) {
  return std::unexpected(core::api_error_invalid_argument(message));
}

}  // namespace

// The bucket, chip id and size are checked before the user id is asked for, so bad arguments fail
// early. A chip id of only blanks counts as absent: it is refused for "plugin-files" and accepted
// for "flow-files".
std::expected<UploadTarget, core::ApiError> upload_object_path(CloudContext& cloud, std::string_view company_id,
                                                               std::string_view bucket,
                                                               std::optional<std::string_view> chip_id,
                                                               std::string_view sha256, std::uint64_t size) {
  std::optional<std::string> chip;
  if (chip_id) {
    std::string_view trimmed = core::unicode_trim(*chip_id);
    if (!trimmed.empty()) chip = std::string(trimmed);
  }
  std::uint64_t cap = 0;
  if (bucket == "plugin-files")
    cap = kPluginFilesCap;
  else if (bucket == "flow-files")
    cap = kFlowFilesCap;
  else
    return invalid("cloud: not an upload bucket");
  if (bucket == "plugin-files" && !chip) return invalid("missing chip id");
  if (bucket == "flow-files" && chip) return invalid("flow files take no chip id");
  if (size == 0) return invalid("empty upload body");
  // The cap itself is still allowed; one byte more is refused.
  if (size > cap) return invalid(fmt::format("file too large: {} bytes (cap {})", size, cap));
  std::string user = TRY(cloud.current_user_id());
  std::string path =
      TRY(storage_object_path(company_id, chip ? std::optional<std::string_view>(*chip) : std::nullopt, user, sha256));
  return UploadTarget{std::move(chip), std::string(bucket), cap, std::move(path)};
}

void UploadSessions::register_upload(const std::string& url, std::string bucket, std::string path,
                                     std::string expected_sha256, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  // Expiry happens only here, on the next registration, so an old session stays usable until then.
  // Age counts from creation, and 82800 seconds are 23 hours; chunks and repeated registrations do
  // not extend it.
  std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.created >= kUploadSessionLifetime; });
  // Keeping the session after an interruption saves the hash of the bytes already sent. Paths
  // built by upload_object_path end in the file's hash, so an equal path also means equal expected
  // content.
  if (auto it = sessions_.find(url); it != sessions_.end() && it->second.path == path && it->second.size == size)
    return;
  // The new hash starts at byte 0. If the server already holds 500 bytes, the next chunk at 500
  // breaks its contiguity, the final verdict is `unknown` and the object is read back.
  sessions_.insert_or_assign(
      url, UploadSession{std::move(bucket), std::move(path), std::move(expected_sha256), size, UploadHash(), now});
}

bool UploadSessions::contains(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(url);
}

void UploadSessions::remove(const std::string& url) {
  std::lock_guard lock(mutex_);
  sessions_.erase(url);
}

std::optional<UploadSessions::Target> UploadSessions::find(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(url);
  if (it == sessions_.end()) return std::nullopt;
  const UploadSession& s = it->second;
  // Returns copies, because the entry may be erased as soon as the lock is released.
  return Target{s.bucket, s.path, s.expected_sha256, s.size};
}

std::optional<UploadSessions::Fed> UploadSessions::feed(const std::string& url, std::uint64_t offset,
                                                        std::string_view chunk, std::uint64_t end) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(url);
  if (it == sessions_.end()) return std::nullopt;
  UploadSession& s = it->second;
  upload_hash_feed(s.hash, offset, chunk, end);
  if (end < s.size) return Fed{};
  HashVerdict verdict = upload_hash_check(s.hash, s.size, s.expected_sha256);
  // Erasing under the same lock gives the verdict to one call only. `s` refers into the erased
  // entry, so the verdict has to be worked out first.
  sessions_.erase(it);
  return Fed{verdict};
}

std::expected<SmallUploadAnswer, core::ApiError> cloud_upload_small_task(CloudContext& cloud, std::string org_id,
                                                                         std::string bucket,
                                                                         std::optional<std::string> plugin_id,
                                                                         std::string bytes) {
  // Hash and size are taken before `bytes` is moved into the upload below.
  std::string hash = platform::sha256_hex(bytes);
  std::uint64_t size = bytes.size();
  UploadTarget target = TRY(upload_object_path(
      cloud, org_id, bucket, plugin_id ? std::optional<std::string_view>(*plugin_id) : std::nullopt, hash, size));
  TRY(storage_upload_bytes(cloud, target.bucket, target.path, std::move(bytes)));
  return SmallUploadAnswer{std::move(hash), size, std::move(target.path)};
}

namespace {

// The view points into `args`, which must outlive it.
std::optional<std::string_view> plugin_of(const ResumableArgs& args) {
  return args.plugin_id ? std::optional<std::string_view>(*args.plugin_id) : std::nullopt;
}

}  // namespace

std::expected<CreateUploadAnswer, core::ApiError> cloud_upload_create_task(CloudContext& cloud,
                                                                           UploadSessions& sessions,
                                                                           const ResumableArgs& args) {
  UploadTarget target = TRY(upload_object_path(cloud, args.org_id, args.bucket, plugin_of(args), args.sha256, args.size));
  std::optional<std::string> url = TRY(tus_create(cloud, target.bucket, target.path, args.size));
  // No URL means the object is stored already: no session is opened, and the answer carries the
  // path alone.
  if (url) sessions.register_upload(*url, target.bucket, target.path, core::ascii_lower(args.sha256), args.size);
  return CreateUploadAnswer{std::move(target.path), std::move(url)};
}

std::expected<std::uint64_t, core::ApiError> cloud_upload_chunk_task(CloudContext& cloud, UploadSessions& sessions,
                                                                     const std::string& url, std::uint64_t offset,
                                                                     std::string_view chunk) {
  // The copied target stays valid through the request even if the session is removed meanwhile,
  // which the final check below depends on.
  auto target = sessions.find(url);
  if (!target)
    return std::unexpected(storage_error_from_response(
        409, compact_json(nlohmann::json{{"message", "the upload must be resumed first"}})));
  // Comparing against the remaining room avoids overflow in offset + chunk.size(), and testing the
  // offset first keeps the subtraction from wrapping. With size 100 and offset 90, a 20-byte chunk
  // exceeds the 10 bytes left.
  if (offset > target->size || chunk.size() > target->size - offset)
    return invalid("chunk runs past the end of the file");
  // The hash is fed only after this succeeds. A failed patch leaves the session unchanged, so the
  // same chunk can be sent again.
  std::uint64_t end = TRY(tus_patch(cloud, url, offset, chunk));
  auto fed = sessions.feed(url, offset, chunk, end);
  if (fed) {
    // No verdict means bytes are still missing, and the caller continues from `end`.
    if (fed->verdict) TRY(upload_verify(cloud, target->bucket, target->path, target->expected_sha256, *fed->verdict));
  } else if (end >= target->size) {
    // Another call finished the upload, or the session expired meanwhile.
    TRY(upload_verify(cloud, target->bucket, target->path, target->expected_sha256, HashVerdict::unknown));
  }
  return end;
}

// Accepts only the resumable upload prefix of the current endpoint followed by an id of 1 to 1024
// characters. '/', '?', '#' and '%' are outside the permitted set, so the id stays one path
// segment without a query or escapes.
std::expected<void, core::ApiError> cloud_upload_offset_check(CloudContext& cloud, std::string_view url) {
  std::string prefix = cloud.endpoint().base_url + "/storage/v1/upload/resumable/";
  auto refuse = [] { return invalid("cloud: not an upload of this project"); };
  if (!url.starts_with(prefix)) return refuse();
  std::string_view id = url.substr(prefix.size());
  if (id.empty() || id.size() > 1024) return refuse();
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '=' || c == '.';
    if (!ok) return refuse();
  }
  return {};
}

std::expected<std::uint64_t, core::ApiError> cloud_upload_offset_task(CloudContext& cloud, UploadSessions& sessions,
                                                                      const ResumableArgs& args,
                                                                      const std::string& url) {
  // The target is rebuilt from the arguments, so resuming works even when this process holds no
  // session for the URL.
  UploadTarget target = TRY(upload_object_path(cloud, args.org_id, args.bucket, plugin_of(args), args.sha256, args.size));
  std::uint64_t offset = TRY(tus_offset(cloud, url));
  std::string expected = core::ascii_lower(args.sha256);
  // Bytes are still missing, so a session must exist before the next chunk call, which otherwise
  // answers 409. `expected` is moved only in this branch, which returns.
  if (offset < args.size) {
    sessions.register_upload(url, target.bucket, target.path, std::move(expected), args.size);
    return offset;
  }
  // The server has every byte, so no further chunk is due and the session goes. Its running hash
  // is not consulted; `unknown` makes upload_verify read the object back.
  sessions.remove(url);
  TRY(upload_verify(cloud, target.bucket, target.path, expected, HashVerdict::unknown));
  return offset;
}

}  // namespace novra::cloud
