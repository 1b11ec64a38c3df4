#pragma once
// The uploads the web interface drives: a small upload in one request, and
// a resumable upload driven by the page (create, chunks, offset after an
// interruption) whose stored bytes are proven against the file's SHA-256
// once the last byte is in. Between calls each upload URL has
// a session with a running hash, so an upload whose chunks came in order
// needs no read-back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/upload.hpp"

namespace novra::cloud {

inline constexpr std::uint64_t kUploadPieceMax = 6 * 1024 * 1024;
inline constexpr std::uint64_t kPluginFilesCap = 2147483648ull;
inline constexpr std::uint64_t kFlowFilesCap = 3221225472ull;
inline constexpr std::chrono::seconds kUploadSessionLifetime{82800};

struct UploadTarget {
  std::optional<std::string> chip_id;  // trimmed
  std::string bucket;
  std::uint64_t cap = 0;
  std::string path;
};

// Bucket, chip id and size checked; the object path of the signed-in user.
[[nodiscard]] std::expected<UploadTarget, core::ApiError> upload_object_path(CloudContext& cloud, std::string_view company_id,
                                                               std::string_view bucket,
                                                               std::optional<std::string_view> chip_id,
                                                               std::string_view sha256, std::uint64_t size);

struct UploadSession {
  std::string bucket;
  std::string path;
  std::string expected_sha256;  // lower case
  std::uint64_t size = 0;
  UploadHash hash;
  std::chrono::steady_clock::time_point created;
};

// The resumable uploads this process drives, by upload URL.
class UploadSessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit UploadSessions(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // Drops expired sessions; keeps a session of the same path and size (its
  // running hash goes on), otherwise starts a fresh one.
  void register_upload(const std::string& url, std::string bucket, std::string path, std::string expected_sha256,
                       std::uint64_t size);
  bool contains(const std::string& url) const;
  void remove(const std::string& url);

  struct Target {
    std::string bucket;
    std::string path;
    std::string expected_sha256;
    std::uint64_t size = 0;
  };
  std::optional<Target> find(const std::string& url) const;

  // After an acknowledged chunk: nothing when the session is gone; otherwise
  // the verdict once `end` reaches the size (the session is then removed),
  // or none while bytes are still missing.
  struct Fed {
    std::optional<HashVerdict> verdict;
  };
  std::optional<Fed> feed(const std::string& url, std::uint64_t offset, std::string_view chunk, std::uint64_t end);

 private:
  Clock clock_;
  mutable std::mutex mutex_;  // guards sessions_; held for lookups and hashing, never across a request
  std::map<std::string, UploadSession, std::less<>> sessions_;
};

struct SmallUploadAnswer {
  std::string sha256;
  std::uint64_t size = 0;
  std::string path;
};
struct CreateUploadAnswer {
  std::string path;
  std::optional<std::string> url;
};

struct ResumableArgs {
  std::string org_id;
  std::string bucket;
  std::optional<std::string> plugin_id;
  std::string sha256;
  std::uint64_t size = 0;
};

[[nodiscard]] std::expected<SmallUploadAnswer, core::ApiError> cloud_upload_small_task(CloudContext& cloud, std::string org_id,
                                                                         std::string bucket,
                                                                         std::optional<std::string> plugin_id,
                                                                         std::string bytes);
[[nodiscard]] std::expected<CreateUploadAnswer, core::ApiError> cloud_upload_create_task(CloudContext& cloud,
                                                                           UploadSessions& sessions,
                                                                           const ResumableArgs& args);
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> cloud_upload_chunk_task(CloudContext& cloud, UploadSessions& sessions,
                                                                     const std::string& url, std::uint64_t offset,
                                                                     std::string_view chunk);
// Runtime check of a resumable upload URL against this backend.
[[nodiscard]] std::expected<void, core::ApiError> cloud_upload_offset_check(CloudContext& cloud, std::string_view url);
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> cloud_upload_offset_task(CloudContext& cloud, UploadSessions& sessions,
                                                                      const ResumableArgs& args,
                                                                      const std::string& url);

}  // namespace novra::cloud
