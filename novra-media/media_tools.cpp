/*
 * Reports whether yt-dlp and ffmpeg are available and installs them on request. media_tools_setup
 * downloads what is missing, or both tools when forced, into the tools folder, unpacks the ffmpeg
 * archive with libarchive, and returns a fresh media_tools_status. That status looks up both
 * programs, runs yt-dlp to learn its version and creates the output folder. Unpacked programs are
 * written to a temporary file first and then renamed, so a failed extraction leaves an existing
 * copy in place.
 */
#include "novra-media/media_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "novra-assets/probe/file.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "platform/known_folders.hpp"
#include "platform/run_process.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kVersionTimeout{30};

// Lets unique_ptr release the reader on each early return of extract_ffmpeg; archive_read_free
// also closes the open file.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive returns null when it has no message, and a std::string must not be built from null.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// Writes one entry's content beside `dest` and moves it there, executable.
std::expected<void, core::ApiError> extract_entry(archive* a, const fs::path& dest) {
  // The process id and this counter keep temporary names apart between processes and threads, for
  // example ".ffmpeg.extracting-4120-1". The file lies in the folder of dest so that the rename
  // stays within one file system.
  static std::atomic<std::uint64_t> counter{0};
  const fs::path temp =
      dest.parent_path() / fmt::format(".{}.extracting-{}-{}", dest.filename().string(), ::getpid(), ++counter);
  std::error_code ec;
  {
    // The enclosing block closes the file before it is made executable and moved; Linux refuses to
    // run a program that is still open for writing.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(core::api_error_io(std::strerror(errno)));
    char buffer[8192];
    for (;;) {
      // Zero marks the end of this entry, not of the archive; negative values, warnings included,
      // abandon the extraction.
      const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        out.close();
        fs::remove(temp, ec);
        return std::unexpected(core::api_error_io(archive_text(a)));
      }
      out.write(buffer, n);
      if (!out) {
        // Saved first, because closing and removing the file can overwrite errno.
        const int err = errno;
        out.close();
        fs::remove(temp, ec);
        return std::unexpected(core::api_error_io(std::strerror(err)));
      }
    }
  }
  // The mode stored in the archive is not used, and chmod, unlike file creation, is not narrowed
  // by the umask.
  if (::chmod(temp.c_str(), 0755) != 0) {
    const int err = errno;
    fs::remove(temp, ec);
    return std::unexpected(core::api_error_io(std::strerror(err)));
  }
  fs::rename(temp, dest, ec);
  if (ec) {
    // A separate error code keeps the rename's own message in ec for the return below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(core::api_error_io(ec.message()));
  }
  return {};
}

// Takes "ffmpeg" and "ffprobe" out of the archive, wherever they sit in it.
std::expected<void, core::ApiError> extract_ffmpeg(const fs::path& archive_path, const fs::path& tools) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
    return std::unexpected(core::api_error_internal("open archive: " + archive_text(a.get())));
  int written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // After a warning the header is still usable, so reading goes on; other results end the
    // extraction.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return std::unexpected(core::api_error_internal("archive entry: " + archive_text(a.get())));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* stored = archive_entry_pathname(entry);
    std::string_view name = stored ? stored : "";
    // Only the last path component counts: "build/bin/ffmpeg" becomes "ffmpeg". As the name must
    // then equal one of the two programs, the target lies directly in the tools folder whatever
    // path the archive stores.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name != kFfmpegProgram && name != assets::probe::kFfprobeProgram) continue;
    auto done = extract_entry(a.get(), tools / std::string(name));
    if (!done) return done;
    ++written;
  }
  if (written == 0) return std::unexpected(core::api_error_internal("ffmpeg not found in the downloaded archive"));
  return {};
}

// Gives nullopt if the program cannot be run, fails or prints only blanks. media_tools_status
// still reports yt-dlp as present then, since it goes by the lookup alone.
std::optional<std::string> ytdlp_version(const fs::path& program) {
  platform::ProcessSpec process;
  process.argv = {program.string(), "--version"};
  process.timeout = kVersionTimeout;
  auto run = platform::run_process(process);
  if (!run || !run->succeeded()) return std::nullopt;
  std::string text(core::unicode_trim(core::utf8_lossy(run->stdout_bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

const MediaToolFeed& default_media_tool_feed() {
  // Pinned releases, given by the build; a pin left empty refuses that
  // download until it is set.
  static const MediaToolFeed feed{
      {NOVRA_YTDLP_URL, NOVRA_YTDLP_SHA256},
      {NOVRA_FFMPEG_URL, NOVRA_FFMPEG_SHA256},
  };
  return feed;
}

void write_json(core::json::Writer& w, const MediaToolsStatus& s) {
  w.begin_object()
      .member("ready", s.ready)
      .member("ytdlp", s.ytdlp)
      .member("ffmpeg", s.ffmpeg)
      .member("canSetup", s.canSetup)
      .member("ytdlpVersion", s.ytdlpVersion)
      .member("toolsDir", s.toolsDir)
      .member("outputDir", s.outputDir)
      .end_object();
}

std::expected<fs::path, core::ApiError> media_out_dir() {
  auto downloads = platform::downloads_dir();
  const fs::path dir = downloads ? *downloads / "Novra" : stores::data_root() / "media-out" / "Novra";
  std::error_code ec;
  // A folder that already exists is not an error, so this can run on each status request.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  return dir;
}

MediaToolsStatus media_tools_status() {
  MediaToolsStatus s;
  auto ytdlp = find_tool_executable(kYtDlpProgram);
  s.ytdlp = ytdlp.has_value();
  s.ffmpeg = find_tool_executable(kFfmpegProgram).has_value();
  if (ytdlp) s.ytdlpVersion = ytdlp_version(*ytdlp);
  s.toolsDir = core::utf8_lossy((media_tools_dir()).native());
  if (auto out = media_out_dir()) s.outputDir = core::utf8_lossy((*out).native());
  s.ready = s.ytdlp && s.ffmpeg;
  return s;
}


std::expected<MediaToolsStatus, core::ApiError> media_tools_setup(const ProgressSend& progress, bool force,
                                                                const MediaToolFeed& feed, const ClientFactory& client_factory) {
  const fs::path tools = media_tools_dir();
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  // The client is made even if nothing turns out to be missing, so a failing factory ends the
  // setup in that case too.
  auto client = TRY(client_factory());
  auto report = [&](std::optional<double> pct) { progress({"tools", pct, "downloading tools"}); };

  // Without force, a copy found anywhere by the lookup is kept and nothing is downloaded for it.
  if (force || !find_tool_executable(kYtDlpProgram)) {
    progress({"tools", 0.0, force ? "updating yt-dlp" : "fetching yt-dlp"});
    TRY(download_pinned(client, feed.ytdlp, "tools", tools / std::string(kYtDlpProgram), report));
  }
  if (force || !find_tool_executable(kFfmpegProgram)) {
    progress({"tools", 0.0, force ? "updating ffmpeg" : "fetching ffmpeg"});
    const fs::path archive_path = tools / std::string(kFfmpegArchiveName);
    TRY(download_pinned(client, feed.ffmpeg_archive, "tools", archive_path, report));
    progress({"tools", std::nullopt, "extracting ffmpeg"});
    TRY(extract_ffmpeg(archive_path, tools));
    // Reached only after a successful extraction; if that fails, the archive stays in the tools
    // folder. A failure to delete it is ignored, as the programs are already in place.
    fs::remove(archive_path, ec);
  }
  progress({"done", 100.0, force ? "libraries updated" : "tools ready"});
  // Looks everything up again, so the caller gets what is found now and not what the steps above
  // were meant to achieve.
  return media_tools_status();
}

}  // namespace novra::media
