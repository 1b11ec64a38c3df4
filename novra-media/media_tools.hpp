#pragma once
// The media tools (yt-dlp, ffmpeg, ffprobe): where their output goes, whether
// they are usable, and their setup. The system's own programs on PATH count
// first; setup downloads only what is missing into the media-tools folder,
// each file pinned by its SHA-256.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-media/tool_installers.hpp"

namespace novra::media {

inline constexpr std::string_view kYtDlpProgram = "yt-dlp";
inline constexpr std::string_view kFfmpegProgram = "ffmpeg";
// The archive is kept under this name while its programs are taken out.
inline constexpr std::string_view kFfmpegArchiveName = "ffmpeg-download.archive";

// Where setup fetches the tools: yt-dlp's single program, and an ffmpeg build
// archive (ZIP or tar, any compression) holding "ffmpeg" and "ffprobe".
struct MediaToolFeed {
  PinnedDownload ytdlp;
  PinnedDownload ffmpeg_archive;
};
const MediaToolFeed& default_media_tool_feed();

struct MediaToolsStatus {
  bool ready = false;
  bool ytdlp = false;
  bool ffmpeg = false;
  bool canSetup = true;
  std::optional<std::string> ytdlpVersion;
  std::string toolsDir;
  std::string outputDir;  // empty when it cannot be made
};
void write_json(core::json::Writer& w, const MediaToolsStatus& s);

// The user's downloads folder joined with "Novra", else the data root's
// "media-out/Novra"; created with its parents.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> media_out_dir();

// Never fails; creates the media output folder as a side effect.
MediaToolsStatus media_tools_status();

[[nodiscard]] std::expected<MediaToolsStatus, core::ApiError> media_tools_setup(const ProgressSend& progress, bool force,
                                                                              const MediaToolFeed& feed,
                                                                              const ClientFactory& client);

}  // namespace novra::media
