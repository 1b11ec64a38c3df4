/*
 * Checks the MP4 and MOV header reader in three ways. Real clips are encoded by ffmpeg once per
 * suite into a shared scratch directory, then the reader's answer is compared with ffprobe's and
 * tried again on truncated copies. Small builder functions, nested from sample entry up to movie
 * box, make byte-exact files for layouts and damage that need exact control; these go through a
 * file on disk like the real clips. The remaining tests hand raw payload bytes straight to the
 * single parsing functions for timecode, channel configuration, colour, frame counts and metadata.
 * Clips whose video encoder is absent from the local ffmpeg are skipped, not failed.
 */
#include "novra-assets/probe/mp4.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "novra-assets/probe/ffprobe.hpp"
#include "novra-assets/probe/mp4_esds.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::assets::probe {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Passes the extension without its dot, since the reported format can depend on it. The name must
// have an extension: substr(1) throws on an empty string.
std::optional<MediaProbe> read_probe(const fs::path& p) {
  auto fd = open_file(p);
  if (!fd) return std::nullopt;
  return mp4_read_probe(fd.get(), p.extension().string().substr(1));
}

// One clip to encode together with the answers expected from it. The extension of the name matters
// twice: ffmpeg picks the container by it unless args force one with -f, and the probe receives it
// as a hint.
struct RealClip {
  std::string name;
  std::vector<std::string> args;  // between the inputs and the output
  // Adds a sine input to the ffmpeg command and decides whether the test expects an AudioProbe or
  // NoAudio.
  bool with_audio;
  std::string rate;
  std::string codec;
  std::string format;
  std::optional<std::string> colour;
  std::optional<std::string> timecode;
};

// A function-local static, because the list is needed both when the parameterised suite is
// instantiated and when the clips are encoded; it is built on first use, so no initialisation
// order between globals matters.
const std::vector<RealClip>& real_clips() {
  static const std::vector<RealClip> clips = {
      {"h264_aac.mp4",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
        "bt709", "-c:a", "aac", "-timecode", "01:02:03:04"},
       true, "24000/1001", "H.264", "MP4", "Rec.709", "01:02:03:04"},
      {"hevc_pq.mov",
       {"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le",
        "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-metadata:s:v:0",
        "rotate=90"},
       false, "25", "H.265", "MOV", "Rec.2020 PQ", std::nullopt},
      {"prores_df.mov",
       {"-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s16le", "-ar", "44100", "-ac", "1", "-timecode",
        "01:00:00;00"},
       true, "30000/1001", "ProRes 422 HQ", "MOV", std::nullopt, "01:00:00;00"},
      {"faststart.m4v", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-c:a", "aac"}, true, "30",
       "H.264", "M4V", std::nullopt, std::nullopt},
      {"quicktime_brand.mp4", {"-f", "mov", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "smpte432",
                               "-color_trc", "linear", "-colorspace", "bt709"},
       false, "60", "H.264", "MOV", "Linear Display P3", std::nullopt},
      // Every sample in movie fragments: the movie box holds none.
      {"fragmented.mp4",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"},
       true, "25", "H.264", "MP4", std::nullopt, std::nullopt},
      // The sample entry says 2 channels; the stream's own configuration says 1.
      {"mono_aac.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1"}, true, "25", "H.264", "MP4",
       std::nullopt, std::nullopt},
  };
  return clips;
}

class Mp4RealFiles : public ::testing::TestWithParam<RealClip> {
 protected:
  // The video encoder a clip needs ("-c:v" value), when this ffmpeg build lacks it.
  static bool encoder_missing(const RealClip& c) {
    // ffmpeg is asked once per process and the text is kept. If it cannot run, the text is empty,
    // so a clip that names a video encoder counts as missing its encoder and is skipped.
    static const std::string encoders = [] {
      platform::ProcessSpec spec;
      spec.argv = {"ffmpeg", "-hide_banner", "-encoders"};
      auto r = platform::run_process(spec);
      return r && r->succeeded() ? r->stdout_bytes : std::string();
    }();
    auto it = std::find(c.args.begin(), c.args.end(), "-c:v");
    // The spaces around the name keep it from matching inside a longer encoder name. A clip
    // without "-c:v" counts as encodable.
    return it != c.args.end() && it + 1 != c.args.end() && encoders.find(" " + *(it + 1) + " ") == std::string::npos;
  }
  // Encodes each possible clip once for both tests of the suite, since encoding is the slow part.
  // The tests repeat the encoder check, because a clip passed over here has no file.
  static void SetUpTestSuite() {
    dir_ = new novra::testing::ScratchDir();
    for (const RealClip& c : real_clips()) {
      if (encoder_missing(c)) continue;
      std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=320x240:rate=" + c.rate + ":duration=1.5"};
      if (c.with_audio) {
        // The second input has to come before the clip's own arguments, which ffmpeg applies to
        // the output that follows them.
        for (auto a : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.5"}) argv.push_back(a);
        // The sine source is mono, so stereo is requested unless the clip sets its own channel
        // count.
        if (std::find(c.args.begin(), c.args.end(), "-ac") == c.args.end()) argv.insert(argv.end(), {"-ac", "2"});
      }
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.insert(argv.end(), {"-shortest", (dir_->path() / c.name).string()});
      run_tool(argv);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static novra::testing::ScratchDir* dir_;
};
novra::testing::ScratchDir* Mp4RealFiles::dir_ = nullptr;

// Compares the header reader with ffprobe field by field. Format, codec and colour come from the
// clip table instead, as they are the probe's own display names.
TEST_P(Mp4RealFiles, AgreesWithFfprobe) {
  const RealClip& c = GetParam();
  if (encoder_missing(c)) GTEST_SKIP() << "this ffmpeg has no encoder for " << c.name;
  const fs::path file = dir_->path() / c.name;
  auto oracle = ffprobe_oracle(file);
  ASSERT_TRUE(oracle.is_object()) << c.name;
  const nlohmann::json* video = oracle_stream(oracle, "video");
  ASSERT_NE(video, nullptr);

  auto got = read_probe(file);
  ASSERT_TRUE(got) << c.name;
  EXPECT_EQ(got->kind, "video");
  EXPECT_EQ(got->probedBy, "header");
  EXPECT_EQ(got->format, c.format);
  EXPECT_EQ(got->width, (*video)["width"].get<std::uint32_t>());
  EXPECT_EQ(got->height, (*video)["height"].get<std::uint32_t>());
  EXPECT_EQ(got->videoCodec, c.codec);
  // A fatal check, because the value is dereferenced just below.
  ASSERT_TRUE(got->durationSec);
  const double duration = std::stod((*video)["duration"].get<std::string>());
  // ffprobe prints the duration as decimal text with six places, so an exact comparison would fail
  // on rounding alone.
  EXPECT_NEAR(*got->durationSec, duration, 1e-6);
  // ffprobe counts no frames of a fragmented file; its rate and duration do.
  if (video->contains("nb_frames")) {
    EXPECT_EQ(got->frames, std::stoull((*video)["nb_frames"].get<std::string>()));
  } else {
    // Rebuilds the count from time and rate: 1.52 s at 25 frames per second gives 38.
    const double rate = *ffprobe_rate((*video)["avg_frame_rate"].get<std::string>());
    EXPECT_EQ(got->frames, static_cast<std::uint64_t>(std::llround(duration * rate)));
  }
  // ffprobe's fraction goes through the same snapping as the probe's value, which allows an exact
  // comparison of doubles.
  EXPECT_EQ(got->fps, snap_frame_rate(*ffprobe_rate((*video)["avg_frame_rate"].get<std::string>())));
  EXPECT_EQ(got->colour, c.colour);
  EXPECT_EQ(got->timecodeStart, c.timecode);
  if (c.timecode) {
    // Where a timecode is expected, the table, the probe and ffprobe's tag must all agree.
    EXPECT_EQ(got->timecodeStart, (*video)["tags"].value("timecode", ""));
  }

  const nlohmann::json* audio = oracle_stream(oracle, "audio");
  // Presence is settled first, so that from here on a null pointer means a clip meant to be
  // silent.
  ASSERT_EQ(audio != nullptr, c.with_audio);
  if (!audio) {
    EXPECT_EQ(got->audio, AudioField(NoAudio{}));
    return;
  }
  const auto* a = std::get_if<AudioProbe>(&got->audio);
  ASSERT_NE(a, nullptr);
  // ffprobe's short codec name is translated to the display name before comparing.
  EXPECT_EQ(a->codec, ffprobe_codec_name((*audio)["codec_name"].get<std::string>(), std::nullopt));
  EXPECT_EQ(a->sampleRate, std::stoul((*audio)["sample_rate"].get<std::string>()));
  EXPECT_EQ(a->channels, (*audio)["channels"].get<std::uint32_t>());
}

// Cuts each clip at several lengths. A probe may return nothing, but if it returns something the
// codec must still be right.
TEST_P(Mp4RealFiles, TruncatedCopiesNeverCrashAndLoseTheMovieOnlyWhenCut) {
  const RealClip& c = GetParam();
  if (encoder_missing(c)) GTEST_SKIP() << "this ffmpeg has no encoder for " << c.name;
  const auto bytes = file_bytes(dir_->path() / c.name);
  // Keeps the unsigned subtraction of 200 below from wrapping and puts the fractional cuts beyond
  // the small fixed ones.
  ASSERT_GT(bytes.size(), 1000u);
  // The copy keeps the clip's extension, so the probe gets the same hint as for the whole file.
  // The file is overwritten for each length.
  const fs::path cut = dir_->path() / ("cut." + fs::path(c.name).extension().string().substr(1));
  // Lengths 7 and 8 lie on either side of a complete 8-byte box header; 20 and 40 end within the
  // first boxes.
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{20}, std::size_t{40},
                        bytes.size() / 4, bytes.size() / 2, bytes.size() - 200, bytes.size() - 1}) {
    write_bytes(cut, Buf(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    auto got = read_probe(cut);
    // moov lies either at the head (faststart) or at the end; a cut through it
    // or before it leaves nothing to describe.
    if (got) {
      EXPECT_EQ(got->videoCodec, c.codec) << n;
    }
  }
  write_bytes(cut, Buf(bytes.begin(), bytes.end() - 1));
  // These two clips carry their movie box ahead of the media data, so losing the last byte leaves
  // it whole. In the others the movie box then claims one byte more than the file holds.
  if (c.name != "faststart.m4v" && c.name != "fragmented.mp4") {
    EXPECT_FALSE(read_probe(cut)) << "moov at the end, cut by one byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp4RealFiles, ::testing::ValuesIn(real_clips()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "h264_aac.mp4" becomes "h264_aac_mp4". The results must
                           // also stay distinct between clips.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Hand-made structures for what ffmpeg does not write.
Buf full_box(std::string_view type, std::uint8_t version, const Buf& rest) {
  // One version byte and three zero flag bytes precede the fields of every box built this way.
  Buf p = {version, 0, 0, 0};
  p.insert(p.end(), rest.begin(), rest.end());
  return box(type, p);
}

Buf mdhd_v0(std::uint32_t scale, std::uint32_t duration) {
  // Room for the two 32-bit times of version 0; the time scale and duration follow. The last word
  // covers language and quality.
  Buf r = zeros(8);
  put32(r, scale);
  put32(r, duration);
  put32(r, 0);
  return full_box("mdhd", 0, r);
}

// The handler type sits after one zero word; three reserved words and an empty name close the box.
// The type is what marks a track as video, sound or timecode.
Buf hdlr(std::string_view handler) {
  Buf r = zeros(4);
  put_text(r, handler);
  put32(r, 0), put32(r, 0), put32(r, 0);
  r.push_back(0);
  return full_box("hdlr", 0, r);
}

Buf visual_entry(std::string_view type, std::uint16_t w, std::uint16_t h, const Buf& extra = {}) {
  // The fixed part of a visual sample entry is 78 bytes, with big-endian width at 24 and height at
  // 26. A width of 1440 is 0x05A0, stored as 05 A0.
  Buf p = zeros(78);
  p[24] = static_cast<std::uint8_t>(w >> 8), p[25] = static_cast<std::uint8_t>(w);
  p[26] = static_cast<std::uint8_t>(h >> 8), p[27] = static_cast<std::uint8_t>(h);
  p.insert(p.end(), extra.begin(), extra.end());
  return box(type, p);
}

Buf stsd(const Buf& entry) {
  // Announces exactly one sample entry, which must be a complete box.
  Buf r;
  put32(r, 1);
  r.insert(r.end(), entry.begin(), entry.end());
  return full_box("stsd", 0, r);
}

// Each run is a pair of sample count and ticks per sample, so {200, 1001} stands for 200 frames of
// 1001 ticks.
Buf stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs, std::optional<std::uint32_t> count = {}) {
  Buf r;
  put32(r, count.value_or(static_cast<std::uint32_t>(runs.size())));
  for (auto [n, d] : runs) put32(r, n), put32(r, d);
  return full_box("stts", 0, r);
}

// Width and height are 16.16 fixed-point numbers at the end of the box: 1920 becomes 0x07800000.
// Values above 65535 would lose their top bits in the shift.
Buf tkhd_v0(std::uint32_t w, std::uint32_t h) {
  Buf r = zeros(72);
  put32(r, w << 16);
  put32(r, h << 16);
  return full_box("tkhd", 0, r);
}

// Nests the sample table boxes at the depth a real track has. An empty mdhd or tkhd adds no bytes,
// so the track then lacks that box altogether instead of having an empty one.
Buf trak(std::string_view handler, const Buf& stbl_children, const Buf& mdhd = {}, const Buf& tkhd = {}) {
  return box("trak", cat({tkhd, box("mdia", cat({mdhd, hdlr(handler), box("minf", box("stbl", stbl_children))}))}));
}

// Version 1 widens the two times and the duration to 64 bits, hence 16 zero bytes first and the
// duration written as two halves, high one first.
Buf mvhd_v1(std::uint32_t scale, std::uint64_t duration) {
  Buf r = zeros(16);
  put32(r, scale);
  put32(r, static_cast<std::uint32_t>(duration >> 32));
  put32(r, static_cast<std::uint32_t>(duration));
  return full_box("mvhd", 1, r);
}

Buf ftyp(std::string_view brand) {
  Buf r;
  put_text(r, brand);
  put32(r, 0);
  return box("ftyp", r);
}

// Fixture for hand-built files. Each test has its own scratch directory, and probe() overwrites
// the file when a name is reused within a test.
class Mp4Structures : public ::testing::Test {
 protected:
  std::optional<MediaProbe> probe(const Buf& file, std::string name = "clip.mp4") {
    const fs::path p = dir_.path() / name;
    write_bytes(p, file);
    return read_probe(p);
  }
  novra::testing::ScratchDir dir_;
};

// The sample entry says 1440x1080 and the movie header 10 s, while the track says 1920x1080 and
// 240240 / 24000 = 10.01 s. The track's values must win.
TEST_F(Mp4Structures, TrackHeadersRefineTheSampleEntry) {
  const Buf video = trak("vide", cat({stsd(visual_entry("avc1", 1440, 1080)), stts({{200, 1001}, {40, 1001}})}),
                         mdhd_v0(24000, 240240), tkhd_v0(1920, 1080));
  auto got = probe(cat({ftyp("isom"), box("mdat", zeros(5000)), box("moov", cat({mvhd_v1(600, 6000), video}))}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 1920u);
  EXPECT_EQ(got->height, 1080u);
  EXPECT_EQ(got->frames, 240u);
  EXPECT_DOUBLE_EQ(*got->durationSec, 10.01);
  // 240 frames over 10.01 s is 23.97602..., so the exact 23.976 expected here shows that the rate
  // was snapped.
  EXPECT_EQ(got->fps, 23.976);
  EXPECT_EQ(got->audio, AudioField(NoAudio{}));

  // A track header with height 0 keeps the sample entry's size; without a
  // track duration the movie header's 10 s stands.
  auto kept = probe(cat({box("moov", cat({mvhd_v1(600, 6000),
                                          trak("vide", stsd(visual_entry("avc1", 1440, 1080)), {}, tkhd_v0(1920, 0))}))}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width, 1440u);
  EXPECT_EQ(kept->height, 1080u);
  EXPECT_EQ(kept->durationSec, 10.0);
  // This track has no stts box, so there is no frame count to derive a rate from.
  EXPECT_FALSE(kept->fps);
}

// A QuickTime brand gives MOV even for a file named .mp4; with the other brands here the extension
// decides.
TEST_F(Mp4Structures, FormatFollowsTheBrandThenTheExtension) {
  const Buf moov = box("moov", trak("vide", stsd(visual_entry("apcn", 64, 64))));
  struct Case {
    std::string brand, name, format;
  } cases[] = {{"qt  ", "clip.mp4", "MOV"}, {"isom", "clip.m4v", "M4V"}, {"isom", "clip.mov", "MOV"},
               {"mp42", "clip.mp4", "MP4"}};
  for (const Case& c : cases) {
    auto got = probe(cat({ftyp(c.brand), moov}), c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->format, c.format) << c.brand << " " << c.name;
    EXPECT_EQ(got->videoCodec, "ProRes 422");
  }
}

// A version 2 entry keeps its rate as a 64-bit float at offset 32 and its channel count as a
// 32-bit number at offset 40. The older 16-bit fields stay zero here, so a reader that ignored the
// version could not arrive at 48000 and 6.
TEST_F(Mp4Structures, VersionTwoSoundEntry) {
  Buf entry = zeros(44);
  entry[9] = 2;  // sound description version 2
  const double rate = 48000.0;
  std::uint64_t bits;
  std::memcpy(&bits, &rate, 8);
  // Writes the float's bit pattern highest byte first, whatever the host's byte order: 48000.0
  // starts with 40 E7 70.
  for (int i = 0; i < 8; ++i) entry[32 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  entry[43] = 6;
  // The sound track comes first, so the video must be found behind it. A video track is needed
  // because a file with sound alone yields no probe.
  const Buf moov = box("moov", cat({trak("soun", stsd(box("lpcm", entry))), trak("vide", stsd(visual_entry("hvc1", 8, 8)))}));
  auto got = probe(moov);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->audio, AudioField(AudioProbe{"PCM", 48000u, 6u}));
}

TEST_F(Mp4Structures, BrokenLayoutsGiveNothing) {
  const Buf moov = box("moov", trak("vide", stsd(visual_entry("avc1", 8, 8))));
  Buf past_end = moov;
  // Replaces the low byte of the size: the box is 175 bytes long and now claims 240.
  past_end[3] = 0xF0;  // moov claims more than the file holds
  Buf huge = moov;
  huge[0] = 0x05;  // 80 MiB of moov
  // A 32-bit size of 1 means that the real size follows the type as 64 bits. Adding 2^64-1 to an
  // offset would wrap round, so the bounds check must not depend on that sum.
  Buf huge64 = cat({{0, 0, 0, 1}, {'m', 'o', 'o', 'v'}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  // A size of 4 is less than the 8-byte header itself. Stepping on by it would land inside the
  // same header, so the valid movie box behind it must not be reported.
  Buf tiny = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  // Every case must give no probe at all, not a partly filled one. A size of 0 means that the box
  // runs to the end of the file, so the movie box after it counts as media data.
  const std::vector<std::pair<std::string, Buf>> cases = {
      {"empty", {}},
      {"size 0 before moov", cat({{0, 0, 0, 0, 'm', 'd', 'a', 't'}, zeros(16), moov})},
      {"moov past the end", past_end},
      {"moov over the limit", huge},
      {"64-bit size of 2^64-1", huge64},
      {"size below the header", cat({tiny, moov})},
      {"audio only", box("moov", trak("soun", stsd(box("mp4a", zeros(28)))))},
      {"video without sample entry", box("moov", trak("vide", full_box("stsd", 0, {0, 0, 0, 0})))},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(probe(bytes)) << what;
}

TEST_F(Mp4Structures, TimecodeTrackCounter) {
  // The counter sits in the file at the chunk offset the track names.
  auto tc_file = [](std::uint8_t fps, bool drop, std::uint32_t counter) {
    // In the timecode entry the lowest flag bit, in byte 15, marks drop-frame, and byte 24 holds
    // the frames per second.
    Buf entry = zeros(25);
    entry[15] = drop ? 1 : 0;
    entry[24] = fps;
    Buf counter_bytes;
    put32(counter_bytes, counter);
    const Buf head = box("mdat", counter_bytes);
    Buf stco = {0, 0, 0, 0};
    put32(stco, 1);
    // The offset counts from the start of the file, so it holds only while mdat is the first box
    // and has an 8-byte header.
    put32(stco, 8);  // the mdat payload
    const Buf moov = box("moov", cat({trak("tmcd", cat({stsd(box("tmcd", entry)), box("stco", stco)})),
                                      trak("vide", stsd(visual_entry("avc1", 8, 8)))}));
    return cat({head, moov});
  };
  // 86400 frames at 24 per second are 3600 s, one hour.
  EXPECT_EQ(probe(tc_file(24, false, 86400))->timecodeStart, "01:00:00:00");
  // Ten minutes of drop-frame hold 30 x 600 - 2 x 9 = 17982 frames; the semicolon marks
  // drop-frame.
  EXPECT_EQ(probe(tc_file(30, true, 17982))->timecodeStart, "00:10:00;00");
}

TEST(Mp4Parts, TimecodeText) {
  struct Case {
    // A rate of 0 is treated as 1, so counter 5 reads as five seconds and there is no division by
    // zero.
    std::uint32_t counter, rate;
    // Drop-frame skips labels, not frames, at each minute except every tenth: two at 30, so frame
    // 1800 is labelled 00:01:00;02, and four at 60, so ten minutes are 36000 - 4 x 9 = 35964. At
    // 25 nothing is skipped and only the separator changes.
    bool drop;
    std::string text;
  } cases[] = {
      {0, 24, false, "00:00:00:00"},        {86400, 24, false, "01:00:00:00"}, {17982, 30, true, "00:10:00;00"},
      {1800, 30, true, "00:01:00;02"},      {1799, 30, true, "00:00:59;29"},   {35964, 60, true, "00:10:00;00"},
      {5, 0, false, "00:00:05:00"},         {2073600, 24, false, "00:00:00:00"},  // wraps at 24 h
      {25 * 3661 + 7, 25, true, "01:01:01;07"},
  };
  for (const Case& c : cases) EXPECT_EQ(mp4_timecode_text(c.counter, c.rate, c.drop), c.text) << c.counter;
}

TEST(Mp4Parts, EsdsChannelConfiguration) {
  // version and flags, ES descriptor (id, flags), decoder configuration
  // (object type, stream type, buffer, bit rates), specific information.
  auto esds = [](std::uint8_t object_type, Buf config, bool long_lengths = false) {
    // Wraps a body in its tag and length. The final length byte carries seven bits, so a body must
    // stay below 128 bytes.
    auto descriptor = [&](std::uint8_t tag, Buf body) {
      Buf d = {tag};
      // A set top bit says that another length byte follows. These three add nothing to the value
      // but make the length field four bytes long.
      if (long_lengths) d.insert(d.end(), {0x80, 0x80, 0x80});
      d.push_back(static_cast<std::uint8_t>(body.size()));
      return cat({d, body});
    };
    Buf decoder = {object_type, 0x15, 0, 0, 0, 0, 1, 0x11, 0xD5, 0, 1, 0x11, 0xD5};
    // The descriptors nest from the inside out: 0x05 with the configuration goes into 0x04, and
    // that into 0x03.
    decoder = cat({decoder, descriptor(0x05, std::move(config))});
    Buf es = cat({Buf{0, 1, 0}, descriptor(0x04, decoder)});
    return cat({Buf{0, 0, 0, 0}, descriptor(0x03, es)});
  };
  struct Case {
    // The configuration is read bit by bit: 5 bits of object type, 4 of rate index, 4 of channels.
    // 0x11 0x88 gives 2, 3 and 1, so mono. Rate index 15 inserts a 24-bit rate, which moves the
    // channel bits to bits 33 to 36; four bytes end just before them, and the fifth byte, 0x08,
    // supplies the 1.
    Buf payload;
    std::optional<std::uint32_t> channels;
  } cases[] = {
      {esds(0x40, {0x11, 0x88}), 1},                  // AAC LC, 48 kHz, mono (as ffmpeg writes it)
      {esds(0x40, {0x11, 0x88}, true), 1},            // four-byte lengths
      {esds(0x40, {0x12, 0x10}), 2},                  // 44.1 kHz stereo
      {esds(0x40, {0x11, 0xB8}), 8},                  // configuration 7: 7.1
      {esds(0x40, {0x11, 0x80}), std::nullopt},       // configuration 0: stated in the stream
      {esds(0x67, {0x11, 0x88}), 1},                  // MPEG-2 AAC LC
      {esds(0x6B, {0x11, 0x88}), std::nullopt},       // MP3 has no such configuration
      {esds(0x40, {0x17, 0x80, 0x5D, 0xC0}), std::nullopt},        // explicit rate, cut before the layout
      {esds(0x40, {0x17, 0x80, 0x5D, 0xC0, 0x08}), 1},              // explicit rate, then mono
      {esds(0x40, {0x11}), std::nullopt},             // cut short
      {Buf{0, 0, 0, 0, 0x03, 0x20, 0, 1}, std::nullopt},  // length past the box
  };
  // The index is printed on failure, since payload bytes would not tell which case it was.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(mp4_esds_channels(cases[i].payload), cases[i].channels) << i;
}

TEST(Mp4Parts, ColrNames) {
  auto colr = [](std::string_view type, std::uint16_t prim, std::uint16_t trc) {
    Buf b;
    put_text(b, type);
    // The third code is 1 in every case, so the expected names differ only through the first two
    // and the type. Code 257 is 0x0101: a reader that kept just the low byte would take it for 1
    // and answer Rec.709.
    put16(b, prim), put16(b, trc), put16(b, 1);
    return b;
  };
  struct Case {
    Buf payload;
    std::optional<std::string> name;
  } cases[] = {
      {colr("nclx", 1, 1), "Rec.709"},    {colr("nclx", 1, 13), "Rec.709"},  {colr("nclc", 9, 16), "Rec.2020 PQ"},
      {colr("nclx", 9, 18), "Rec.2020 HLG"}, {colr("nclx", 12, 8), "Linear Display P3"}, {colr("prof", 1, 1), std::nullopt},
      {colr("nclx", 5, 6), std::nullopt}, {colr("nclx", 257, 1), std::nullopt}, {Buf{'n', 'c', 'l', 'x', 0, 1}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mp4_colr_name(c.payload), c.name);
}

// The sum must be bounded by the bytes present, not by the announced count: two whole runs give
// 100 + 140 = 240, and the trailing two bytes are ignored. A payload too short to hold a count
// gives 0.
TEST(Mp4Parts, SampleCountsStopAtThePayload) {
  Buf p = {0, 0, 0, 0};
  put32(p, 0xFFFFFFFF);  // announces far more entries than are there
  put32(p, 100), put32(p, 1), put32(p, 140), put32(p, 1);
  put16(p, 7);  // half an entry
  EXPECT_EQ(mp4_stts_frames(p), 240u);
  EXPECT_EQ(mp4_stts_frames(Buf{0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(mp4_stts_frames(Buf{0, 0, 0}), 0u);
}

Buf data_item(std::string_view type_or_index, std::string_view text) {
  // The value type 1, meaning UTF-8 text, and a zero locale word precede the text.
  Buf d = {0, 0, 0, 1, 0, 0, 0, 0};
  put_text(d, text);
  return box(type_or_index, box("data", d));
}
// With a keys box, an item's four type bytes are a big-endian number into that list, counted from
// 1.
Buf key_index(std::uint32_t n) {
  Buf b;
  put32(b, n);
  return b;
}

TEST(Mp4Parts, MetadataKeysAndCamera) {
  Buf keys = {0, 0, 0, 0};
  // Announces 10000 keys while 600 are written, so neither the count nor the keys present may
  // decide how many are kept.
  put32(keys, 10000);
  for (int i = 0; i < 600; ++i) {
    const std::string name = i == 0 ? "com.apple.quicktime.make" : i == 1 ? "com.apple.quicktime.model" : "k" + std::to_string(i);
    // A key's size includes its own size word and the namespace: the 24 letters of the first name
    // are stored with 32.
    put32(keys, static_cast<std::uint32_t>(name.size() + 8));
    put_text(keys, "mdta");
    put_text(keys, name);
  }
  Buf ilst_items;
  for (auto [idx, text] : {std::pair{1u, "Acme"}, std::pair{2u, "Acme X1"}, std::pair{513u, "beyond"}}) {
    // The explicit length of 4 is needed because the index bytes contain zeros, which would end a
    // C string at once. The view points into i, which outlives the call.
    Buf i = key_index(idx);
    ilst_items = cat({ilst_items, data_item(std::string_view(reinterpret_cast<const char*>(i.data()), 4), text)});
  }
  const Buf meta = cat({hdlr("mdta"), box("keys", keys), box("ilst", ilst_items)});
  // QuickTime style: no version field before the handler.
  Buf qt_payload;
  qt_payload.insert(qt_payload.end(), meta.begin(), meta.end());
  // This payload starts with the size of the hdlr box, 33, where the ISO form has four zero bytes.
  auto items = mp4_meta_items(qt_payload);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (MetaItem{"com.apple.quicktime.make", "Acme"}));
  EXPECT_EQ(items[1], (MetaItem{"com.apple.quicktime.model", "Acme X1"}));
  EXPECT_EQ(items[2].key.size(), 4u);  // index 513 is past the 512 keys read: the type bytes stand

  // The ISO form carries a version field first.
  auto iso = mp4_meta_items(cat({{0, 0, 0, 0}, box("ilst", data_item("\xA9too", "  Lavf  "))}));
  // Without a keys box the item's type itself serves as the key, and the spaces around the text
  // are trimmed.
  ASSERT_EQ(iso.size(), 1u);
  // 0xA9 alone is not UTF-8: the key shows it replaced.
  EXPECT_EQ(iso[0], (MetaItem{"\xEF\xBF\xBDtoo", "Lavf"}));
}

TEST_F(Mp4Structures, CameraFromUserData) {
  // User data text starts with a 16-bit length and a 16-bit language code, unlike the data boxes
  // of an item list.
  auto udta_text = [](std::string_view type, std::string_view text) {
    Buf p;
    put16(p, static_cast<std::uint16_t>(text.size()));
    put16(p, 0);
    put_text(p, text);
    return box(type, p);
  };
  const Buf video = trak("vide", stsd(visual_entry("avc1", 8, 8)));
  struct Case {
    Buf udta;
    // Make and model are joined with a space. A make of blanks only is left out, and a model that
    // already begins with the make is not prefixed again: "Acme X1", not "Acme Acme X1".
    std::optional<std::string> camera;
  } cases[] = {
      {cat({udta_text("\xA9mak", "Acme"), udta_text("\xA9mod", "Z9")}), "Acme Z9"},
      {udta_text("\xA9mod", "Z9"), "Z9"},
      {cat({udta_text("\xA9mak", "   "), udta_text("\xA9mod", "Z9")}), "Z9"},
      {cat({udta_text("\xA9mak", "Acme"), udta_text("\xA9mod", "Acme X1")}), "Acme X1"},
  };
  for (const Case& c : cases) {
    auto got = probe(box("moov", cat({video, box("udta", c.udta)})));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->camera, c.camera);
  }
}

}  // namespace
}  // namespace novra::assets::probe
