/*
 * Turns a web link into one media file on disk by running yt-dlp as a child process. media_convert
 * finds both tools, builds the argument list and reads the child's standard output line by line,
 * while a second thread collects its error output. read_convert_line sorts each line into progress
 * to pass on or the path of a finished file. If no usable path was printed, marks of the output
 * folder taken before the launch show which files this run wrote. The link and format checks are
 * separate calls that belong before media_convert, which does not repeat them.
 */
#include "novra-media/media_convert.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "novra-core/text.hpp"
#include "platform/regular_file.hpp"
#include "platform/process_request.hpp"
#include "platform/spawn_process.hpp"
#include "novra-media/media_tools.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

std::string trimmed(std::string_view s) { return std::string(core::unicode_trim(s)); }

// Reads a pipe to its end; stops early on a read error.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Walks back from the first '%' over digits and dots, so "[download]  42.5% of 10MiB" gives 42.5.
// Without a '%', with no number directly before it, or with text that does not parse whole, such
// as "1.2.3%", the result is nullopt.
std::optional<double> percent_before(std::string_view line) {
  const auto at = line.find('%');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '.')) --begin;
  if (begin == at) return std::nullopt;
  double value;
  auto [end, ec] = std::from_chars(line.data() + begin, line.data() + at, value);
  if (ec != std::errc() || end != line.data() + at) return std::nullopt;
  return value;
}

}  // namespace

void write_json(core::json::Writer& w, const MediaConvertResult& r) {
  w.begin_object().member("path", r.path).member("fileName", r.fileName).end_object();
}

std::expected<std::string, core::ApiError> media_convert_link(std::string_view url) {
  std::string link = trimmed(url);
  if (!link.starts_with("http://") && !link.starts_with("https://"))
    return std::unexpected(core::api_error_invalid_argument("url must be an http(s) link"));
  return link;
}

std::expected<void, core::ApiError> media_convert_format(std::string_view format) {
  if (format != "mp3" && format != "wav" && format != "mp4")
    return std::unexpected(core::api_error_invalid_argument("format must be mp3, wav or mp4"));
  return {};
}

std::vector<std::string> ytdlp_convert_args(std::string_view format, const fs::path& ffmpeg_dir, const fs::path& out_dir,
                                            std::string_view link) {
  std::vector<std::string> args;
  // Any format other than "mp3" and "wav" ends in the mp4 branch, so the format has to pass
  // media_convert_format first. For mp4, the best video and audio streams are merged, or the best
  // single file is taken if that is not possible.
  if (format == "mp3") args = {"-x", "--audio-format", "mp3", "--audio-quality", "0"};
  else if (format == "wav") args = {"-x", "--audio-format", "wav"};
  else args = {"-f", "bv*+ba/b", "--merge-output-format", "mp4"};
  // "--print" makes yt-dlp quiet; "--progress" keeps its download lines
  // coming, one a line, so that they can be passed on.
  for (std::string a : {"--no-playlist", "--newline", "--progress", "--no-part", "--ffmpeg-location"}) args.push_back(a);
  // This must directly follow the loop above: it is the value of "--ffmpeg-location", the last
  // option pushed there.
  args.push_back(core::utf8_lossy(ffmpeg_dir.native()));
  args.push_back("-o");
  args.push_back(core::utf8_lossy((out_dir / "%(title)s.%(ext)s").native()));
  // "--print" alone would make yt-dlp only simulate; "--no-simulate" keeps the download. The
  // printed path is the one after the final move, which read_convert_line recognises as the file.
  for (std::string a : {"--no-simulate", "--print", "after_move:filepath"}) args.push_back(a);
  args.emplace_back(link);
  return args;
}

// The tags are tested before the disk is, so a tagged line is never taken for a path. Other lines
// count as a file only if a regular file of that name exists now; one holding a NUL is skipped,
// since a C path would end there.
ConvertLine read_convert_line(std::string_view line) {
  ConvertLine out;
  if (line.starts_with("[download]")) {
    out.progress = CapsProgress{"download", percent_before(line), std::string(line)};
  } else if (line.starts_with("[ExtractAudio]") || line.starts_with("[Merger]") || line.starts_with("[VideoConvertor]")) {
    out.progress = CapsProgress{"convert", std::nullopt, std::string(line)};
  } else if (!line.empty() && line.find('\0') == std::string_view::npos && platform::is_regular_file(fs::path(std::string(line)))) {
    out.file = fs::path(std::string(line));
  }
  return out;
}

std::string ytdlp_error_tail(std::string_view err) {
  std::vector<std::string_view> lines;
  while (!err.empty()) {
    auto nl = err.find('\n');
    std::string_view line = err.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // For "a\n" this leaves nothing, so the loop ends and a closing newline adds no empty last
    // line.
    err.remove_prefix(nl + 1);
  }
  const std::size_t from = lines.size() > 6 ? lines.size() - 6 : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out.empty() ? "(no error output)" : out;
}

FolderMarks folder_marks(const fs::path& dir) {
  FolderMarks marks;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is marked with its target's inode
    // and time. Entries that cannot be read are left out.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    marks[it->path()] = FileMark{st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
  }
  return marks;
}

std::optional<fs::path> newest_file_in_dir(const fs::path& dir, const FolderMarks* before) {
  const FolderMarks now = before ? folder_marks(dir) : FolderMarks{};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    if (before) {
      auto was = before->find(it->path());
      auto is = now.find(it->path());
      // Only an identical mark rules a file out. One that is new, was rewritten, or appeared after
      // the second set of marks was taken stays a candidate.
      if (was != before->end() && is != now.end() && was->second == is->second) continue;  // there before, untouched
    }
    auto t = it->last_write_time(e);
    std::optional<fs::file_time_type> time = e ? std::nullopt : std::optional(t);
    // A file without a readable time loses against any with one; ties go to
    // the one listed later.
    if (!best || (time && (!best_time || *time >= *best_time)) || (!time && !best_time)) {
      best = it->path();
      best_time = time;
    }
  }
  return best;
}

std::expected<MediaConvertResult, core::ApiError> media_convert(const fs::path& out_dir, std::string_view format,
                                                              std::string_view link, const ProgressSend& progress) {
  auto ytdlp = find_tool_executable(kYtDlpProgram);
  if (!ytdlp) return std::unexpected(core::api_error_invalid_argument("yt-dlp not found \xE2\x80\x94 run setup first"));
  auto ffmpeg = find_tool_executable(kFfmpegProgram);
  if (!ffmpeg) return std::unexpected(core::api_error_invalid_argument("ffmpeg not found \xE2\x80\x94 run setup first"));

  platform::ProcessSpec process;
  process.argv.push_back(ytdlp->string());
  for (auto& a : ytdlp_convert_args(format, ffmpeg->parent_path(), out_dir, link)) process.argv.push_back(std::move(a));
  // Only what this run writes can be its result.
  const FolderMarks before = folder_marks(out_dir);
  progress({"start", 0.0, "starting download"});
  auto child = platform::spawn_process(process, platform::StdioSetup{platform::Stdio::null, platform::Stdio::pipe, platform::Stdio::pipe});
  if (!child) return std::unexpected(core::api_error_io(child.error().text()));

  std::string err;
  // Both pipes must be drained at once: if yt-dlp filled the error pipe while this thread waited
  // for standard output, neither side could go on. Only the reader thread touches err until the
  // join.
  std::thread err_reader([&err, fd = child->stderr_fd.get()] { err = read_all(fd); });

  std::optional<fs::path> remembered;
  std::string pending;
  bool reading = true;
  // Returns false for a line that is not UTF-8, which ends the reading loop. When several lines
  // name a file, the last one wins.
  auto handle = [&](std::string_view raw) {
    if (!core::valid_utf8(raw)) return false;
    const std::string line = trimmed(raw);
    ConvertLine seen = read_convert_line(line);
    if (seen.progress) progress(*seen.progress);
    if (seen.file) remembered = seen.file;
    return true;
  };
  char buffer[4096];
  while (reading) {
    const ssize_t n = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read can end in the middle of a line or of a UTF-8 character, so bytes wait here until
    // their newline arrives: "[downl" and then "oad] 5%\n" are handled as one line.
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while (reading && (nl = pending.find('\n')) != std::string::npos) {
      reading = handle(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  // The last line may come without a newline.
  if (reading && !pending.empty()) handle(pending);
  // Closing comes before the join: after an early stop, yt-dlp could otherwise block on a full
  // output pipe, never close its error output and keep err_reader waiting.
  child->stdout_fd.reset();  // a line that could not be read ends the reading, not yt-dlp
  err_reader.join();
  child->stderr_fd.reset();

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
  const platform::ExitStatus exit = platform::exit_status_from_wait(status);
  if (!exit.exited_with(0)) {
    // Error output that is not valid UTF-8 is dropped whole, and the message then ends in "(no
    // error output)".
    const std::string text = core::valid_utf8(err) ? err : std::string();
    return std::unexpected(core::api_error_internal("yt-dlp failed: " + ytdlp_error_tail(text)));
  }
  // The printed path is checked again because the file may have gone since its line was read; the
  // folder comparison then takes over.
  std::optional<fs::path> output = remembered && platform::is_regular_file(*remembered) ? remembered : newest_file_in_dir(out_dir, &before);
  if (!output) return std::unexpected(core::api_error_internal("conversion finished but no output file was found"));
  const std::string name = core::utf8_lossy((output->filename()).native());
  progress({"done", 100.0, name});
  return MediaConvertResult{core::utf8_lossy((*output).native()), name};
}

}  // namespace novra::media
