#include "novra-media/media_convert.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "novra-media/media_tools.hpp"
#include "testing/file_bytes.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::media {
namespace {
namespace fs = std::filesystem;
using novra::testing::HttpReply;
using novra::testing::read_file;
using novra::testing::run_program;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

TEST(MediaConvertChecks, LinkAndFormat) {
  struct Link {
    std::string url;
    std::optional<std::string> accepted;
  } links[] = {
      {"  https://example.test/v?id=1 \n", "https://example.test/v?id=1"},
      {"http://127.0.0.1:8/a.mp4", "http://127.0.0.1:8/a.mp4"},
      {"HTTPS://example.test/v", std::nullopt},
      {"ftp://example.test/v", std::nullopt},
      {"example.test/v", std::nullopt},
      {"", std::nullopt},
  };
  for (const Link& l : links) {
    auto r = media_convert_link(l.url);
    if (l.accepted) {
      EXPECT_EQ(r.value(), *l.accepted);
    } else {
      ASSERT_FALSE(r.has_value()) << l.url;
      EXPECT_EQ(core::api_error_text(r.error()), "InvalidArgument: url must be an http(s) link");
    }
  }
  for (std::string ok : {"mp3", "wav", "mp4"}) EXPECT_TRUE(media_convert_format(ok).has_value()) << ok;
  for (std::string bad : {"MP3", " mp3", "ogg", ""})
    EXPECT_EQ(media_convert_format(bad).error().message, "format must be mp3, wav or mp4") << bad;
}

TEST(MediaConvertChecks, ArgumentVectors) {
  const auto args = ytdlp_convert_args("mp3", "/usr/bin", "/home/a/Downloads/Novra", "https://x.test/v");
  EXPECT_EQ(args, (std::vector<std::string>{"-x", "--audio-format", "mp3", "--audio-quality", "0", "--no-playlist", "--newline",
                                            "--progress", "--no-part", "--ffmpeg-location", "/usr/bin", "-o",
                                            "/home/a/Downloads/Novra/%(title)s.%(ext)s", "--no-simulate", "--print",
                                            "after_move:filepath", "https://x.test/v"}));
  const auto wav = ytdlp_convert_args("wav", "/b", "/o", "u");
  EXPECT_EQ(std::vector<std::string>(wav.begin(), wav.begin() + 4), (std::vector<std::string>{"-x", "--audio-format", "wav", "--no-playlist"}));
  const auto mp4 = ytdlp_convert_args("mp4", "/b", "/o", "u");
  EXPECT_EQ(std::vector<std::string>(mp4.begin(), mp4.begin() + 5),
            (std::vector<std::string>{"-f", "bv*+ba/b", "--merge-output-format", "mp4", "--no-playlist"}));
  EXPECT_EQ(mp4.size(), 16u);
}

TEST(MediaConvertChecks, ConsoleLines) {
  ScratchDir dir;
  write_file(dir.path() / "song.mp3", "x");
  struct Case {
    std::string line;
    std::optional<CapsProgress> progress;
    bool names_file;
  } cases[] = {
      {"[download]  45.3% of 10.00MiB at 2.00MiB/s", CapsProgress{"download", 45.3, "[download]  45.3% of 10.00MiB at 2.00MiB/s"}, false},
      {"[download] 100% of 3.50MiB", CapsProgress{"download", 100.0, "[download] 100% of 3.50MiB"}, false},
      {"[download] Destination: /o/a.mp4", CapsProgress{"download", std::nullopt, "[download] Destination: /o/a.mp4"}, false},
      {"[download] 45 % done", CapsProgress{"download", std::nullopt, "[download] 45 % done"}, false},
      {"[download] 1.2.3% odd", CapsProgress{"download", std::nullopt, "[download] 1.2.3% odd"}, false},
      {"[ExtractAudio] Destination: a.mp3", CapsProgress{"convert", std::nullopt, "[ExtractAudio] Destination: a.mp3"}, false},
      {"[Merger] Merging formats", CapsProgress{"convert", std::nullopt, "[Merger] Merging formats"}, false},
      {"[VideoConvertor] Converting", CapsProgress{"convert", std::nullopt, "[VideoConvertor] Converting"}, false},
      {(dir.path() / "song.mp3").string(), std::nullopt, true},
      {dir.path().string(), std::nullopt, false},
      {"[generic] Extracting URL", std::nullopt, false},
  };
  for (const Case& c : cases) {
    ConvertLine seen = read_convert_line(c.line);
    EXPECT_EQ(seen.progress, c.progress) << c.line;
    EXPECT_EQ(seen.file.has_value(), c.names_file) << c.line;
  }
}

TEST(MediaConvertChecks, ErrorTailAndNewestFile) {
  EXPECT_EQ(ytdlp_error_tail(""), "(no error output)");
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ytdlp_error_tail(ten), "line 5\nline 6\nline 7\nline 8\nline 9\nline 10");
  EXPECT_EQ(ytdlp_error_tail("one\n\ntwo"), "one\n\ntwo");

  ScratchDir dir;
  EXPECT_EQ(newest_file_in_dir(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(newest_file_in_dir(dir.path()), std::nullopt);
  write_file(dir.path() / "old.mp3", "a");
  write_file(dir.path() / "new.mp3", "b");
  fs::create_directories(dir.path() / "newest-folder");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir.path() / "old.mp3", now - std::chrono::hours(2));
  fs::last_write_time(dir.path() / "new.mp3", now - std::chrono::hours(1));
  EXPECT_EQ(newest_file_in_dir(dir.path()), dir.path() / "new.mp3");
  // Since marks were taken, only what was written counts, whatever its time.
  const FolderMarks marks = folder_marks(dir.path());
  EXPECT_EQ(newest_file_in_dir(dir.path(), &marks), std::nullopt);
  write_file(dir.path() / "old.mp3", "rewritten");
  fs::last_write_time(dir.path() / "old.mp3", now - std::chrono::hours(3));
  EXPECT_EQ(newest_file_in_dir(dir.path(), &marks), dir.path() / "old.mp3");
}

// The real yt-dlp fetching plain media links from a loopback server, with
// the real ffmpeg doing its conversions.
class MediaConvertRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new ScratchDir();
    auto run = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest", (clips_->path() / "clip.mp4").string()});
    EXPECT_TRUE(run.succeeded()) << run.err;
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  MediaConvertRun()
      : data_("NOVRA_DATA_DIR", (dir_ / "data").c_str()),
        home_("HOME", (dir_ / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str()),
        server_([this](const novra::testing::HttpRequest& r) {
          std::lock_guard lock(mutex_);
          auto it = files_.find(std::string(r.path()));
          if (it == files_.end()) return novra::testing::text_reply(404, "not here");
          return HttpReply{200, {{"Content-Type", "video/mp4"}}, r.method == "HEAD" ? std::string() : it->second};
        }) {}
  void serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  bool ready() { return run_program({"yt-dlp", "--version"}).succeeded(); }
  std::expected<MediaConvertResult, core::ApiError> convert(const std::string& format, const std::string& path,
                                                            std::vector<CapsProgress>& sent) {
    auto out = media_out_dir();
    EXPECT_TRUE(out.has_value());
    return media_convert(*out, format, server_.base_url() + path, [&](const CapsProgress& p) { sent.push_back(p); });
  }

  static ScratchDir* clips_;
  ScratchDir dir_;
  ScopedEnv data_, home_, config_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  novra::testing::LoopbackHttpServer server_;
};
ScratchDir* MediaConvertRun::clips_ = nullptr;

TEST_F(MediaConvertRun, APlainMediaLinkIsSavedInTheAskedFolder) {
  if (!ready()) GTEST_SKIP() << "yt-dlp is not installed (Debian package yt-dlp)";
  serve("/media/clip.mp4", read_file(clips_->path() / "clip.mp4"));
  std::vector<CapsProgress> sent;
  auto r = convert("mp4", "/media/clip.mp4", sent);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const fs::path out = dir_ / "home/Downloads/Novra";
  EXPECT_EQ(fs::path(r->path).parent_path(), out);
  EXPECT_EQ(r->fileName, fs::path(r->path).filename().string());
  EXPECT_EQ(read_file(r->path), read_file(clips_->path() / "clip.mp4")) << "a single file is saved as it came";
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (CapsProgress{"start", 0.0, "starting download"}));
  EXPECT_EQ(sent.back(), (CapsProgress{"done", 100.0, r->fileName}));
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const CapsProgress& p) { return p.phase == "download" && p.pct == 100.0; }));
}

TEST_F(MediaConvertRun, AVideoBecomesAudioWithConvertSteps) {
  if (!ready()) GTEST_SKIP() << "yt-dlp is not installed (Debian package yt-dlp)";
  serve("/media/clip.mp4", read_file(clips_->path() / "clip.mp4"));
  for (std::string format : {"mp3", "wav"}) {
    std::vector<CapsProgress> sent;
    auto r = convert(format, "/media/clip.mp4", sent);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->path.ends_with("." + format)) << r->path;
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const CapsProgress& p) { return p.phase == "download" && p.pct; }));
    EXPECT_EQ(sent.back(), (CapsProgress{"done", 100.0, r->fileName}));
    auto probe = run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", r->path});
    ASSERT_TRUE(probe.succeeded()) << probe.err;
    EXPECT_EQ(probe.out, format == "mp3" ? "mp3,audio\n" : "pcm_s16le,audio\n");
  }
}

TEST_F(MediaConvertRun, ADamagedFileEndsWithTheToolsError) {
  if (!ready()) GTEST_SKIP() << "yt-dlp is not installed (Debian package yt-dlp)";
  std::string bytes = read_file(clips_->path() / "clip.mp4");
  serve("/media/broken.mp4", "not a movie at all" + bytes.substr(bytes.size() / 2));
  std::vector<CapsProgress> sent;
  auto r = convert("mp3", "/media/broken.mp4", sent);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, core::ApiErrorCode::internal);
  EXPECT_TRUE(r.error().message.starts_with("yt-dlp failed: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("ERROR"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("Postprocessing"), std::string::npos) << "the converter refused the file: " << r.error().message;
  for (const auto& p : sent) EXPECT_NE(p.phase, "done");
}

TEST_F(MediaConvertRun, ProgramsMissingOrFailing) {
  ScopedEnv path("PATH", (dir_ / "no-bin").c_str());
  std::vector<CapsProgress> sent;
  EXPECT_EQ(convert("mp3", "/x", sent).error().message, "yt-dlp not found \xE2\x80\x94 run setup first");
  write_file(media_tools_dir() / "yt-dlp", "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8; do echo \"err $i\" >&2; done\nexit 2\n");
  ::chmod((media_tools_dir() / "yt-dlp").c_str(), 0755);
  EXPECT_EQ(convert("mp3", "/x", sent).error().message, "ffmpeg not found \xE2\x80\x94 run setup first");
  write_file(media_tools_dir() / "ffmpeg", "");
  EXPECT_EQ(convert("mp3", "/x", sent).error().message, "yt-dlp failed: err 3\nerr 4\nerr 5\nerr 6\nerr 7\nerr 8");
  EXPECT_EQ(sent, (std::vector<CapsProgress>{{"start", 0.0, "starting download"}}));

  // Exits well but names no file: the newest file it wrote answers, never
  // one that was there before.
  write_file(dir_ / "home/Downloads/Novra/left over.mp3", "old");
  const fs::path made = dir_ / "home/Downloads/Novra/made now.mp3";  // dated long ago, as Last-Modified may make it
  write_file(media_tools_dir() / "yt-dlp",
             "#!/bin/sh\nprintf '[download]  50.0%% of 1MiB\\r\\n[download] 100%% of 1MiB\\n  [ExtractAudio] Destination: x.mp3\\n'\n");
  sent.clear();
  EXPECT_EQ(convert("mp3", "/x", sent).error().message, "conversion finished but no output file was found");
  write_file(media_tools_dir() / "yt-dlp",
             "#!/bin/sh\nprintf '[download]  50.0%% of 1MiB\\r\\n[download] 100%% of 1MiB\\n  [ExtractAudio] Destination: x.mp3\\n'\n"
             "echo new > '" + made.string() + "'\n/usr/bin/touch -d 2001-01-01 '" + made.string() + "'\n");
  sent.clear();
  auto r = convert("mp3", "/x", sent);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->fileName, "made now.mp3");
  EXPECT_EQ(sent, (std::vector<CapsProgress>{{"start", 0.0, "starting download"},
                                             {"download", 50.0, "[download]  50.0% of 1MiB"},
                                             {"download", 100.0, "[download] 100% of 1MiB"},
                                             {"convert", std::nullopt, "[ExtractAudio] Destination: x.mp3"},
                                             {"done", 100.0, "made now.mp3"}}));
}

}  // namespace
}  // namespace novra::media
