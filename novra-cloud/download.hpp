#pragma once
// Downloads of stored cloud files: one ranged read that must answer exactly
// the bytes asked for, and the whole-file engine that resumes from a part
// file, fetches 8 MiB at a time with retries, can be cancelled, and proves
// the file by its SHA-256 before it takes its final name. Files opened
// rather than saved get a marker beside them so an unchanged file is not
// fetched again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::uint64_t kDownloadPartBytes = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kPartRetryWindow{600};
inline constexpr std::chrono::milliseconds kCancelPoll{250};
inline constexpr std::string_view kVerifiedMarker = ".novra-verified";
inline constexpr std::string_view kCancelledDownload = "cloud:cancelled: the download was cancelled";

struct StoredFileRef {
  std::string path;    // canonical object path
  std::string sha256;  // 64 lower-case hex digits
  std::string bucket;  // "plugin-files" or "flow-files"
  std::uint64_t size = 0;
};

using DownloadProgress = std::function<void(std::string json_text)>;

// The monotonic clock and the sleep of the retry pauses; tests replace them.
struct DownloadTiming {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

struct DownloadJob {
  CloudContext* cloud = nullptr;
  StoredFileRef file;
  std::filesystem::path destination;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Each progress message, {"received":…,"total":…}; empty: none is sent.
  DownloadProgress progress;
  bool verify = false;
  std::filesystem::path parts_dir;  // empty: "parts" in the open-files folder
  DownloadTiming timing;
};

// "parts" inside the open-files folder of the data root.
std::filesystem::path download_parts_dir();

// Bytes [first, last] of the stored file; first <= last < size.
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_download_range(CloudContext& cloud, const StoredFileRef& file,
                                                                std::uint64_t first, std::uint64_t last);

[[nodiscard]] std::expected<void, core::ApiError> cloud_download_parts(DownloadJob job);

// "<name>\n<size>\n<seconds>.<nanoseconds, 9 digits>" of the file as it is now.
std::optional<std::string> download_fingerprint(const std::filesystem::path& path);

void send_download_progress(const DownloadProgress& progress, std::uint64_t received, std::uint64_t total);

// Whether a failed part is worth another attempt: a retryable error, or a
// storage status of 408, 429 or 500 and above.
bool download_failure_retryable(const core::ApiError& error);

}  // namespace novra::cloud
