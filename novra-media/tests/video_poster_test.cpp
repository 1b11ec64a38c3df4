/*
 * Checks the still picture taken from a video: where in the clip it is taken, what comes out for
 * real files, and which error answers a failure. The seek and duration helpers are tested on plain
 * values. The PosterRealClips tests share clips encoded once by the installed ffmpeg, and judge
 * the resulting PNG with ImageMagick's identify. The last test swaps both tools for shell scripts
 * to see the exact arguments.
 */
#include "novra-media/video_poster.hpp"

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "novra-media/tool_installers.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::media {
namespace {
namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::run_program;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

// A known length gives a tenth of it: 12.5 seconds seeks to 1.250. Clips of 0.05 and 0.08 seconds
// start at 0.000 instead of 0.005 and 0.008, and a missing, zero or negative length falls back to
// 0.500.
TEST(PosterSeek, TenPercentInNeverPastTheEnd) {
  struct Case {
    std::optional<double> duration;
    std::string seek;
  } cases[] = {
      {10.0, "1.000"}, {0.5, "0.050"}, {0.05, "0.000"}, {12.5, "1.250"}, {0.08, "0.000"},
      {std::nullopt, "0.500"}, {0.0, "0.500"}, {-4.0, "0.500"},
  };
  for (const Case& c : cases) {
    const auto args = poster_ffmpeg_args(poster_seek_seconds(c.duration), "/v/clip.mp4");
    ASSERT_EQ(args[3], "-ss");
    // A missing duration is printed as -1 in the failure message.
    EXPECT_EQ(args[4], c.seek) << c.duration.value_or(-1);
  }
  struct Printed {
    std::string text;
    std::optional<double> duration;
  } printed[] = {
      {"12.500000\n", 12.5}, {" 7 ", 7.0}, {"N/A\n", std::nullopt}, {"0", std::nullopt}, {"-3", std::nullopt},
      {"inf", std::nullopt}, {"", std::nullopt}, {"1.5x", std::nullopt},
  };
  // The whole text must be one positive, finite number, with blanks around it allowed: " 7 " is 7,
  // while "1.5x" and "inf" give no duration.
  for (const Printed& p : printed) EXPECT_EQ(poster_duration_text(p.text), p.duration) << p.text;
}

// Clips made by the real ffmpeg, in three codecs and two shapes.
class PosterRealClips : public ::testing::Test {
 protected:
  // Runs once for all tests of the class because encoding is slow; the clips are only read
  // afterwards, so sharing them is harmless. A failed encode is reported without stopping, so the
  // other clips are still made.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    struct Clip {
      std::string name, size;
      std::vector<std::string> codec;
    } clips[] = {
        {"h264.mp4", "320x180", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        {"prores.mov", "180x320", {"-c:v", "prores_ks", "-profile:v", "3"}},
        {"av1.mkv", "160x120", {"-c:v", "libaom-av1", "-cpu-used", "8", "-b:v", "200k"}},
    };
    for (const Clip& c : clips) {
      std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + c.size + ":rate=25:duration=2"};
      argv.insert(argv.end(), c.codec.begin(), c.codec.end());
      argv.push_back((dir_->path() / c.name).string());
      auto run = run_program(argv);
      EXPECT_TRUE(run.succeeded()) << c.name << ": " << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // data_ takes its path from scratch_, so scratch_ must stay declared first. Each test gets a
  // media tools folder of its own, apart from the shared clips.
  PosterRealClips() : data_("NOVRA_DATA_DIR", (scratch_ / "data").c_str()) {}

  static ScratchDir* dir_;
  ScratchDir scratch_;
  ScopedEnv data_;
};
ScratchDir* PosterRealClips::dir_ = nullptr;

// None of the clips is square, one is upright, and all are smaller than 256 pixels on at least one
// side, so the size check proves that the picture is brought to 256 by 256.
TEST_F(PosterRealClips, EveryCodecGivesA256SquareThatIsNotBlank) {
  for (std::string name : {"h264.mp4", "prores.mov", "av1.mkv"}) {
    auto png = video_poster_png(dir_->path() / name);
    ASSERT_TRUE(png.has_value()) << name << ": " << png.error().message;
    ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n")) << name;
    const fs::path out = scratch_.path() / (name + ".png");
    write_file(out, *png);
    // Prints width, height and the spread of the pixel values on a scale from 0 to 1; a picture of
    // one flat colour would give 0.
    auto seen = run_program({"identify", "-format", "%w %h %[fx:standard_deviation]", out.string()});
    ASSERT_TRUE(seen.succeeded()) << seen.err;
    std::istringstream in(seen.out);
    int w = 0, h = 0;
    double spread = 0;
    in >> w >> h >> spread;
    EXPECT_EQ(w, 256) << name;
    EXPECT_EQ(h, 256) << name;
    EXPECT_GT(spread, 0.05) << name << ": the test pattern's colour bars, not one flat colour";
  }
}

TEST_F(PosterRealClips, ADamagedVideoAnswersFfmpegsError) {
  const fs::path bad = scratch_.path() / "damaged.mp4";
  // Keeps the first third of a good clip and replaces its first 64 bytes with a few wrong ones, so
  // both the start and the end of the file are broken.
  std::string bytes = read_file(dir_->path() / "h264.mp4");
  bytes.resize(bytes.size() / 3);
  write_file(bad, "garbage" + bytes.substr(64));
  auto png = video_poster_png(bad);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().code, core::ApiErrorCode::internal);
  EXPECT_TRUE(png.error().message.starts_with("ffmpeg poster failed: ")) << png.error().message;
  EXPECT_GT(png.error().message.size(), std::string("ffmpeg poster failed: ").size()) << "ffmpeg's own words follow";
}

// Stand-ins in the tools folder record their arguments: the seek follows the
// duration ffprobe printed, and an ffmpeg that prints nothing is no poster.
TEST_F(PosterRealClips, ToolsFromTheToolsFolderAndTheirArguments) {
  ScopedEnv path("PATH", (scratch_.path() / "no-bin").c_str());
  EXPECT_EQ(video_poster_png(dir_->path() / "h264.mp4").error().message, "ffmpeg not found (run the media setup once)");
  const fs::path log = scratch_.path() / "ffmpeg-args";
  write_file(media_tools_dir() / "ffprobe", "#!/bin/sh\necho 12.500000\n");
  // Writes one argument per line to the log and nothing to standard output. The script uses only
  // shell built-ins, so it works without a usable PATH.
  write_file(media_tools_dir() / "ffmpeg", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n");
  ::chmod((media_tools_dir() / "ffprobe").c_str(), 0755);
  ::chmod((media_tools_dir() / "ffmpeg").c_str(), 0755);
  auto png = video_poster_png("/videos/a clip; rm -rf x.mp4");
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().message, "ffmpeg produced no frame");
  std::string expected;
  // The printed 12.5 seconds give a seek of 1.25, which the arguments carry as "1.250".
  for (const auto& a : poster_ffmpeg_args(1.25, "/videos/a clip; rm -rf x.mp4")) expected += a + "\n";
  EXPECT_EQ(read_file(log), expected);
  EXPECT_NE(expected.find("\n1.250\n"), std::string::npos);
}

}  // namespace
}  // namespace novra::media
