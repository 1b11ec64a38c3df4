#pragma once
// Tool executables and installers that media and studio tools rely on:
// finding an executable, streaming a download with progress, and fetching,
// verifying and starting an installer.
//
// Downloads land in a temporary file beside the destination and are moved
// into place only once complete (and, for installers, once their SHA-256
// matches), so a failed or truncated download never leaves a file under the
// tool's name. Installers are fetched over https only.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-net/http_client.hpp"
#include "platform/runtime.hpp"

namespace novra::media {

using net::HttpClient;
using net::HttpHeaders;
using net::HttpRequest;

struct CapsProgress {
  std::string phase;
  std::optional<double> pct;
  std::string note;
  bool operator==(const CapsProgress&) const = default;
};
void write_json(core::json::Writer& w, const CapsProgress& p);
using ProgressSend = std::function<void(const CapsProgress&)>;

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, core::ApiError> sha256_file_hex(const std::filesystem::path& path);

std::filesystem::path media_tools_dir();
std::filesystem::path tool_installers_dir();

// Each PATH entry first (the system's own packages), then the media-tools
// folder; only regular files.
std::optional<std::filesystem::path> find_tool_executable(std::string_view file_name);
// ffprobe, for the media probe.
std::optional<std::filesystem::path> find_ffprobe();

[[nodiscard]] std::expected<void, core::ApiError> download_to_file_with_progress(
    const HttpClient& client, std::string_view url, std::string_view label, const std::filesystem::path& dest,
    const std::function<void(std::optional<double> pct)>& report);

// A download and the SHA-256 it must have.
struct PinnedDownload {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits; anything else refuses the download
};

// Downloads into `dest` (mode 0755) only a whole body whose digest matches
// the pin; otherwise nothing is left under `dest` or beside it, and an
// existing file there stays as it was.
[[nodiscard]] std::expected<void, core::ApiError> download_pinned(const HttpClient& client, const PinnedDownload& pin,
                                                                  std::string_view label, const std::filesystem::path& dest,
                                                                  const std::function<void(std::optional<double> pct)>& report);

using ClientFactory = std::function<std::expected<HttpClient, core::ApiError>()>;

[[nodiscard]] std::expected<void, core::ApiError> download_verify_launch_installer(std::string_view url, std::string_view expected_sha256,
                                                                     const std::filesystem::path& dest,
                                                                     const std::vector<std::string>& args,
                                                                     const ProgressSend& progress,
                                                                     platform::Runtime& reaper,
                                                                     const ClientFactory& client);

struct ToolInstallResult {
  bool launched = true;
  std::string name;
  std::string path;
};
void write_json(core::json::Writer& w, const ToolInstallResult& r);

[[nodiscard]] std::expected<ToolInstallResult, core::ApiError> tool_install_task(std::string_view tool_id, std::string_view url,
                                                                   std::string_view expected_sha256,
                                                                   std::string_view file_name,
                                                                   const std::vector<std::string>& args,
                                                                   const ProgressSend& progress,
                                                                   platform::Runtime& reaper,
                                                                   const ClientFactory& client);

}  // namespace novra::media
