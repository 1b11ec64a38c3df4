/*
 * Makes a still picture of a video by running two outside programs in turn. The duration that
 * ffprobe prints becomes a seek time, which goes into the ffmpeg command whose standard output is
 * the picture. A missing or failing ffprobe only means the default seek time, while an ffmpeg
 * failure is returned as an error.
 */
#include "novra-media/video_poster.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "novra-assets/probe/file.hpp"
#include "novra-core/text.hpp"
#include "platform/run_process.hpp"
#include "novra-media/media_tools.hpp"

namespace novra::media {
namespace fs = std::filesystem;

double poster_seek_seconds(std::optional<double> d) {
  if (!d || !std::isfinite(*d) || *d <= 0) return kPosterDefaultSeek;
  // A 10 s video gives min(1.0, 9.9) = 1.0. The second term wins only for very short ones: 0.05 s
  // gives min(0.005, 0) = 0, the very start.
  return std::min(0.1 * *d, std::max(*d - 0.1, 0.0));
}

std::optional<double> poster_duration_text(std::string_view printed) {
  const std::string text(core::unicode_trim(core::utf8_lossy(printed)));
  double d;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // The ec test must come before d is read, because from_chars leaves d unset on failure. The end
  // test refuses trailing text such as "12x", and isfinite refuses the "inf" and "nan" that
  // from_chars accepts.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d) || d <= 0)
    return std::nullopt;
  return d;
}

std::vector<std::string> poster_ffprobe_args(const fs::path& video) {
  return {"-v", "error", "-show_entries", "format=duration", "-of", "default=nk=1:nw=1", video.string()};
}

std::vector<std::string> poster_ffmpeg_args(double seek, const fs::path& video) {
  // With -ss before -i, ffmpeg seeks in the input instead of decoding everything up to that point.
  // Scaling covers the square before the crop: 1920x1080 becomes about 455x256, then 256x256.
  return {"-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.3f}", seek), "-i", video.string(),
          "-frames:v", "1", "-an", "-sn", "-vf", "scale=256:256:force_original_aspect_ratio=increase,crop=256:256",
          "-f", "image2pipe", "-vcodec", "png", "pipe:1"};
}

std::expected<std::string, core::ApiError> video_poster_png(const fs::path& video) {
  auto ffmpeg = find_tool_executable(kFfmpegProgram);
  if (!ffmpeg) return std::unexpected(core::api_error_invalid_argument("ffmpeg not found (run the media setup once)"));
  std::optional<double> duration;
  if (auto ffprobe = find_tool_executable(assets::probe::kFfprobeProgram)) {
    platform::ProcessSpec probe;
    probe.argv.push_back(ffprobe->string());
    for (auto& a : poster_ffprobe_args(video)) probe.argv.push_back(std::move(a));
    if (auto run = platform::run_process(probe); run && run->succeeded()) duration = poster_duration_text(run->stdout_bytes);
  }
  platform::ProcessSpec grab;
  grab.argv.push_back(ffmpeg->string());
  for (auto& a : poster_ffmpeg_args(poster_seek_seconds(duration), video)) grab.argv.push_back(std::move(a));
  auto run = platform::run_process(grab);
  if (!run) return std::unexpected(core::api_error_io(run.error().text()));
  if (!run->status.exited_with(0))
    return std::unexpected(core::api_error_internal(
        "ffmpeg poster failed: " + std::string(core::unicode_trim(core::utf8_lossy(run->stderr_bytes)))));
  // ffmpeg can exit with 0 and still write no frame, for example when the seek lands after the
  // last one.
  if (run->stdout_bytes.empty()) return std::unexpected(core::api_error_internal("ffmpeg produced no frame"));
  return std::move(run->stdout_bytes);
}

}  // namespace novra::media
