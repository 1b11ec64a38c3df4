#pragma once
// A 256 x 256 PNG still of a video: ffprobe picks the moment (a tenth into
// the video, never past 0.1 s before its end) and ffmpeg grabs, covers and
// crops the frame onto its standard output.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"

namespace novra::media {

inline constexpr double kPosterDefaultSeek = 0.5;

// The seek time for a duration ffprobe printed; 0.5 s when it is unusable.
double poster_seek_seconds(std::optional<double> duration);
// ffprobe's printed duration, when it is a finite number above 0.
std::optional<double> poster_duration_text(std::string_view printed);

std::vector<std::string> poster_ffprobe_args(const std::filesystem::path& video);
std::vector<std::string> poster_ffmpeg_args(double seek, const std::filesystem::path& video);

// The PNG bytes.
[[nodiscard]] std::expected<std::string, core::ApiError> video_poster_png(const std::filesystem::path& video);

}  // namespace novra::media
