#pragma once
// Saving a web link as an mp3, wav or mp4 file with yt-dlp: its argument
// vector, the reading of its console lines into progress, and the run.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-media/tool_installers.hpp"

namespace novra::media {

struct MediaConvertResult {
  std::string path;
  std::string fileName;
};
void write_json(core::json::Writer& w, const MediaConvertResult& r);

// The checks made before anything runs: the link trimmed and http(s) (its
// trimmed form is returned), the format one of "mp3", "wav", "mp4".
[[nodiscard]] std::expected<std::string, core::ApiError> media_convert_link(std::string_view url);
[[nodiscard]] std::expected<void, core::ApiError> media_convert_format(std::string_view format);

std::vector<std::string> ytdlp_convert_args(std::string_view format, const std::filesystem::path& ffmpeg_dir,
                                            const std::filesystem::path& out_dir, std::string_view link);

// What one trimmed line of yt-dlp's standard output means.
struct ConvertLine {
  std::optional<CapsProgress> progress;       // a download or convert step
  std::optional<std::filesystem::path> file;  // an existing regular file it names
};
ConvertLine read_convert_line(std::string_view line);

// The last six lines of the error text joined by "\n", or "(no error output)".
std::string ytdlp_error_tail(std::string_view err);

// Each regular file of a folder with what changes when it is written or
// replaced (its inode and status-change time, which a tool setting the
// modification time cannot turn back).
struct FileMark {
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileMark&) const = default;
};
using FolderMarks = std::map<std::filesystem::path, FileMark>;
FolderMarks folder_marks(const std::filesystem::path& dir);

// The regular file with the latest modification time; with `before`, only
// among the files written since those marks were taken.
std::optional<std::filesystem::path> newest_file_in_dir(const std::filesystem::path& dir,
                                                        const FolderMarks* before = nullptr);

// Runs yt-dlp to its end; `link` is already checked.
[[nodiscard]] std::expected<MediaConvertResult, core::ApiError> media_convert(const std::filesystem::path& out_dir,
                                                                            std::string_view format, std::string_view link,
                                                                            const ProgressSend& progress);

}  // namespace novra::media
