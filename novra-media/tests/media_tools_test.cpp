#include "novra-media/media_tools.hpp"
#include "novra-media/tool_clients.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/sha256.hpp"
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
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

const std::string kFakeYtDlp = "#!/bin/sh\nprintf '2099.01.02\\n'\n";
const std::string kFakeFfmpeg = "#!/bin/sh\nexit 0\n";
const std::string kFakeFfprobe = "#!/bin/sh\necho probe\n";

std::string progress_text(const CapsProgress& p) {
  return core::json::to_text(p, core::json::Style::Compact).value();
}

// A data root, a home with no Downloads entry and a PATH without any tool.
class MediaTools : public ::testing::Test {
 protected:
  MediaTools()
      : data_("NOVRA_DATA_DIR", (dir_ / "data").c_str()),
        home_("HOME", (dir_ / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str()),
        path_("PATH", (dir_ / "empty-bin").c_str()) {
    fs::create_directories(dir_ / "empty-bin");
    server_ = std::make_unique<novra::testing::LoopbackHttpServer>([this](const novra::testing::HttpRequest& r) {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(std::string(r.path()));
      return it == routes_.end() ? novra::testing::text_reply(404, "not here") : it->second;
    });
  }
  void route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  PinnedDownload serve(const std::string& path, const std::string& bytes) {
    route(path, HttpReply{200, {{"Content-Type", "application/octet-stream"}}, bytes});
    return {server_->base_url() + path, platform::sha256_hex(bytes)};
  }
  // An archive made by the real packer, the programs inside a build folder.
  std::string archive(const std::string& kind, const std::map<std::string, std::string>& files) {
    const fs::path src = dir_ / ("pack-" + std::to_string(++packs_));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      write_file(src / name, bytes);
      names.push_back(name);
    }
    const fs::path out = dir_ / ("archive-" + std::to_string(packs_) + "." + kind);
    // Both packers store the paths as given, relative to the folder they run in.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && PATH=/usr/bin:/bin exec \"$@\"", "pack",
                                     src.string()};
    if (kind == "zip") argv.insert(argv.end(), {"/usr/bin/7z", "a", "-tzip", "-bd", "-bso0", out.string()});
    else argv.insert(argv.end(), {"/usr/bin/tar", "-cJf", out.string()});
    argv.insert(argv.end(), names.begin(), names.end());
    auto run = novra::testing::run_program(argv);
    EXPECT_TRUE(run.succeeded()) << run.err;
    return read_file(out);
  }
  std::vector<std::string> setup(bool force, const MediaToolFeed& feed, std::expected<MediaToolsStatus, core::ApiError>* out) {
    std::vector<std::string> sent;
    auto r = media_tools_setup([&](const CapsProgress& p) { sent.push_back(progress_text(p)); }, force, feed, media_http_client(std::make_shared<net::HttpClients>()));
    if (out) *out = std::move(r);
    return sent;
  }
  std::vector<std::string> tools_folder() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(media_tools_dir(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  ScopedEnv data_, home_, config_, path_;
  std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  std::unique_ptr<novra::testing::LoopbackHttpServer> server_;
  int packs_ = 0;
};

TEST(CapsProgressJson, KeysInOrderAndNonFiniteAsNull) {
  EXPECT_EQ(progress_text({"tools", 12.5, "downloading tools"}), R"({"note":"downloading tools","pct":12.5,"phase":"tools"})");
  EXPECT_EQ(progress_text({"tools", std::nullopt, "extracting ffmpeg"}), R"({"note":"extracting ffmpeg","pct":null,"phase":"tools"})");
  EXPECT_EQ(progress_text({"x", std::numeric_limits<double>::infinity(), ""}), R"({"note":"","pct":null,"phase":"x"})");
  EXPECT_EQ(progress_text({"x", std::nan(""), ""}), R"({"note":"","pct":null,"phase":"x"})");
}

TEST_F(MediaTools, StatusWithoutToolsStillMakesTheOutputFolder) {
  MediaToolsStatus s = media_tools_status();
  EXPECT_EQ(core::json::to_text(s, core::json::Style::Compact).value(),
            R"({"ready":false,"ytdlp":false,"ffmpeg":false,"canSetup":true,"ytdlpVersion":null,"toolsDir":")" +
                media_tools_dir().string() + R"(","outputDir":")" + (dir_ / "home/Downloads/Novra").string() + "\"}");
  EXPECT_TRUE(fs::is_directory(dir_ / "home/Downloads/Novra"));
  EXPECT_FALSE(fs::exists(media_tools_dir())) << "the status never makes the tools folder";
}

TEST_F(MediaTools, StatusReadsTheVersionOfTheFoundYtDlp) {
  struct Case {
    std::string script;
    std::optional<std::string> version;
  } cases[] = {
      {kFakeYtDlp, "2099.01.02"},
      {"#!/bin/sh\necho 2099.01.02\nexit 1\n", std::nullopt},
      {"#!/bin/sh\nprintf '  \\n\\t'\n", std::nullopt},
      {"#!/bin/sh\necho broken >&2; printf '\\377v1\\n'\n", "\xEF\xBF\xBDv1"},
  };
  write_file(media_tools_dir() / "ffmpeg", kFakeFfmpeg);
  ::chmod((media_tools_dir() / "ffmpeg").c_str(), 0755);
  for (const Case& c : cases) {
    write_file(media_tools_dir() / "yt-dlp", c.script);
    ::chmod((media_tools_dir() / "yt-dlp").c_str(), 0755);
    MediaToolsStatus s = media_tools_status();
    EXPECT_TRUE(s.ready && s.ytdlp && s.ffmpeg);
    EXPECT_EQ(s.ytdlpVersion, c.version) << c.script;
  }
  // The downloads folder the desktop names wins over the default one.
  write_file(dir_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(media_tools_status().outputDir, (dir_ / "home/Incoming/Novra").string());
}

TEST_F(MediaTools, SetupFetchesWhatIsMissingAndExtractsFromTheBuildFolder) {
  for (std::string kind : {"zip", "tar.xz"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(media_tools_dir());
    const std::string pack = archive(kind, {{"ffmpeg-build/bin/ffmpeg", kFakeFfmpeg},
                                            {"ffmpeg-build/bin/ffprobe", kFakeFfprobe},
                                            {"ffmpeg-build/bin/FFMPEG", "not the program"},
                                            {"ffmpeg-build/doc/ffmpeg.txt", "docs"}});
    MediaToolFeed feed{serve("/yt-dlp", kFakeYtDlp), serve("/ffmpeg." + kind, pack)};
    std::expected<MediaToolsStatus, core::ApiError> status = std::unexpected(core::ApiError{});
    auto sent = setup(false, feed, &status);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_TRUE(status->ready);
    EXPECT_EQ(status->ytdlpVersion, "2099.01.02");
    EXPECT_EQ(tools_folder(), (std::vector<std::string>{"ffmpeg", "ffprobe", "yt-dlp"})) << "the archive is gone";
    EXPECT_EQ(read_file(media_tools_dir() / "ffprobe"), kFakeFfprobe);
    struct stat st;
    ASSERT_EQ(::stat((media_tools_dir() / "ffmpeg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent.front(), R"({"note":"fetching yt-dlp","pct":0.0,"phase":"tools"})");
    EXPECT_EQ(sent[1], R"({"note":"downloading tools","pct":100.0,"phase":"tools"})");
    EXPECT_NE(std::find(sent.begin(), sent.end(), R"({"note":"fetching ffmpeg","pct":0.0,"phase":"tools"})"), sent.end());
    EXPECT_EQ(sent[sent.size() - 2], R"({"note":"extracting ffmpeg","pct":null,"phase":"tools"})");
    EXPECT_EQ(sent.back(), R"({"note":"tools ready","pct":100.0,"phase":"done"})");

    // Everything present: nothing is fetched, one message.
    const std::size_t asked = server_->requests();
    EXPECT_EQ(setup(false, feed, nullptr), (std::vector<std::string>{R"({"note":"tools ready","pct":100.0,"phase":"done"})"}));
    EXPECT_EQ(server_->requests(), asked);

    // Forced: both fetched again.
    sent = setup(true, feed, &status);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(sent.front(), R"({"note":"updating yt-dlp","pct":0.0,"phase":"tools"})");
    EXPECT_NE(std::find(sent.begin(), sent.end(), R"({"note":"updating ffmpeg","pct":0.0,"phase":"tools"})"), sent.end());
    EXPECT_EQ(sent.back(), R"({"note":"libraries updated","pct":100.0,"phase":"done"})");
    EXPECT_EQ(server_->requests(), asked + 2);
  }
}

TEST_F(MediaTools, ToolsOnPathAreNeverDownloaded) {
  write_file(dir_ / "empty-bin/yt-dlp", kFakeYtDlp);
  write_file(dir_ / "empty-bin/ffmpeg", kFakeFfmpeg);
  ::chmod((dir_ / "empty-bin/yt-dlp").c_str(), 0755);
  MediaToolFeed feed{{server_->base_url() + "/nothing", std::string(64, '0')}, {server_->base_url() + "/nothing", std::string(64, '0')}};
  std::expected<MediaToolsStatus, core::ApiError> status = std::unexpected(core::ApiError{});
  EXPECT_EQ(setup(false, feed, &status).size(), 1u);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(server_->requests(), 0u);
  EXPECT_EQ(tools_folder(), std::vector<std::string>{});
}

// A wrong digest, a cut body, a missing pin and a failed request each leave
// no tool behind and answer why; an earlier working copy stays.
TEST_F(MediaTools, DownloadsThatDoNotMatchTheirPinInstallNothing) {
  const std::string pack = archive("tar.xz", {{"bin/ffmpeg", kFakeFfmpeg}});
  const PinnedDownload good_archive = serve("/ffmpeg.tar.xz", pack);
  route("/cut", HttpReply{200, {}, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + kFakeYtDlp,
                          HttpReply::Delivery::raw_then_close});
  const std::string url = server_->base_url();
  struct Case {
    PinnedDownload ytdlp;
    std::string message;  // or, for a cut transfer, the downloader's own words after this
  } cases[] = {
      {{url + "/yt-dlp-wrong", platform::sha256_hex(std::string("something else"))},
       "tools integrity check failed (SHA-256 mismatch) \xE2\x80\x94 refusing to install. expected " +
           platform::sha256_hex(std::string("something else")) + ", got " + platform::sha256_hex(kFakeYtDlp)},
      {{url + "/cut", platform::sha256_hex(kFakeYtDlp)}, "fetch tools (" + url + "/cut): "},
      {{url + "/yt-dlp-wrong", ""}, "fetch tools (" + url + "/yt-dlp-wrong): no pinned SHA-256 \xE2\x80\x94 refusing to install"},
      {{url + "/missing", platform::sha256_hex(kFakeYtDlp)}, "fetch tools (" + url + "/missing): HTTP 404 Not Found"},
  };
  route("/yt-dlp-wrong", HttpReply{200, {}, kFakeYtDlp});
  for (const Case& c : cases) {
    std::expected<MediaToolsStatus, core::ApiError> status = std::unexpected(core::ApiError{});
    auto sent = setup(false, MediaToolFeed{c.ytdlp, good_archive}, &status);
    ASSERT_FALSE(status.has_value()) << c.message;
    if (c.message.ends_with("): ")) {
      const std::string& m = status.error().message;
      EXPECT_TRUE(m.starts_with(c.message) || m == "download ended after " + std::to_string(kFakeYtDlp.size()) + " of 4096 bytes")
          << m;
    } else {
      EXPECT_EQ(status.error().message, c.message);
    }
    EXPECT_EQ(tools_folder(), std::vector<std::string>{}) << c.message;
    EXPECT_FALSE(media_tools_status().ytdlp);
    for (const auto& m : sent) EXPECT_EQ(m.find("\"done\""), std::string::npos) << "no success message for a failure";
  }
  // A forced refresh that fails keeps the working copy.
  write_file(media_tools_dir() / "yt-dlp", kFakeYtDlp);
  std::expected<MediaToolsStatus, core::ApiError> status = std::unexpected(core::ApiError{});
  setup(true, MediaToolFeed{cases[0].ytdlp, good_archive}, &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(read_file(media_tools_dir() / "yt-dlp"), kFakeYtDlp);
  EXPECT_EQ(tools_folder(), std::vector<std::string>{"yt-dlp"});
}

TEST_F(MediaTools, AnArchiveWithoutTheProgramsStaysAndSaysSo) {
  const std::string pack = archive("zip", {{"ffmpeg-build/bin/FFMPEG.EXE", "x"}, {"ffmpeg-build/README", "y"}});
  std::expected<MediaToolsStatus, core::ApiError> status = std::unexpected(core::ApiError{});
  setup(false, MediaToolFeed{serve("/yt-dlp", kFakeYtDlp), serve("/ffmpeg.zip", pack)}, &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "ffmpeg not found in the downloaded archive");
  EXPECT_EQ(tools_folder(), (std::vector<std::string>{std::string(kFfmpegArchiveName), "yt-dlp"}))
      << "yt-dlp fetched before stays; the archive is kept";

  setup(false, MediaToolFeed{serve("/yt-dlp", kFakeYtDlp), serve("/junk", "not an archive at all")}, &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message.starts_with("open archive: ") || status.error().message.starts_with("archive entry: "))
      << status.error().message;
}

}  // namespace
}  // namespace novra::media
