/*
 * Checks how a media description is serialised, merged, mapped from ffprobe output and chosen by
 * file type. Records start from media_probe_base, receive optional facts, and are compared field
 * by field or as exact JSON text. The ffprobe tests work at two levels: parsed documents go
 * straight into the mapping, while small shell scripts or the installed ffprobe run as child
 * processes. The dispatch tests join these parts by writing files, passing a locator that counts
 * its calls, and checking whether header facts, ffprobe facts or a mixture come back. Several
 * tests need ffmpeg, ImageMagick's convert and /usr/bin/ffprobe on the machine.
 */
#include "novra-assets/probe/file.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "novra-assets/probe/ffprobe.hpp"
#include "novra-assets/probe/record.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::assets::probe {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using Json = nlohmann::json;

// Whole strings are compared, so key order, the omission of unset fields and the spelling of
// numbers are all part of the expected form.
TEST(ProbeRecord, JsonForm) {
  MediaProbe image = media_probe_base("image", "PNG");
  image.width = 4, image.height = 2, image.alpha = false, image.colorSpace = "sRGB";
  MediaProbe video = media_probe_base("video", "MOV");
  video.durationSec = 10.0, video.frames = 240, video.fps = 23.976, video.videoCodec = "ProRes 422 HQ";
  // The missing channel count drops "channels" from the audio object instead of writing null.
  video.audio = AudioProbe{"PCM", 48000, std::nullopt};
  video.timecodeStart = "01:00:00;00", video.colour = "Rec.2020 PQ", video.probedBy = "ffprobe";
  MediaProbe silent = media_probe_base("video", "MP4");
  // NoAudio states that there is no sound and is written as "audio":null. The image record above,
  // whose audio was not set, has no such key.
  silent.audio = NoAudio{};
  // NaN has no JSON number form, so the key stays and its value becomes null.
  silent.durationSec = std::numeric_limits<double>::quiet_NaN();
  silent.fps = 1e-7;
  struct Case {
    MediaProbe probe;
    std::string json;
  } cases[] = {
      {image, R"({"kind":"image","width":4,"height":2,"format":"PNG","alpha":false,"colorSpace":"sRGB","probedBy":"header"})"},
      {video,
       R"({"kind":"video","format":"MOV","durationSec":10.0,"frames":240,"fps":23.976,"videoCodec":"ProRes 422 HQ",)"
       R"("audio":{"codec":"PCM","sampleRate":48000},"timecodeStart":"01:00:00;00","colour":"Rec.2020 PQ","probedBy":"ffprobe"})"},
      {silent, R"({"kind":"video","format":"MP4","durationSec":null,"fps":1e-7,"audio":null,"probedBy":"header"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_probe_to_json(c.probe), c.json);
}

TEST(ProbeRecord, MergePrefersFfprobeButKeepsTheHeaderFormat) {
  MediaProbe header = media_probe_base("video", "MOV");
  header.width = 1440, header.timecodeStart = "00:00:00:00", header.camera = "Acme X1", header.durationSec = 9.0;
  header.audio = AudioProbe{"AAC", 48000, 2};
  MediaProbe ff = media_probe_base("video", "MP4");
  ff.probedBy = "ffprobe", ff.width = 1920, ff.durationSec = 10.0, ff.audio = NoAudio{};
  MediaProbe m = media_probe_merge(header, ff);
  EXPECT_EQ(m.format, "MOV");
  // Both sides have a width and a duration, and ffprobe's 1920 and 10.0 replace the header's 1440
  // and 9.0.
  EXPECT_EQ(m.width, 1920u);
  EXPECT_EQ(m.durationSec, 10.0);
  // ffprobe left the timecode and camera unset, so the header's values fill the gaps.
  EXPECT_EQ(m.timecodeStart, "00:00:00:00");
  EXPECT_EQ(m.camera, "Acme X1");
  // A track found in the header outweighs ffprobe's statement that there is none. With the
  // header's audio unknown, as below, ffprobe's answer stands.
  EXPECT_EQ(m.audio, AudioField(AudioProbe{"AAC", 48000, 2}));
  EXPECT_EQ(m.probedBy, "ffprobe");
  header.audio = AudioUnknown{};
  EXPECT_EQ(media_probe_merge(header, ff).audio, AudioField(NoAudio{}));
  header.format.reset();
  EXPECT_EQ(media_probe_merge(header, ff).format, "MP4");
}

TEST(ProbeRecord, FrameRatesAndColourCodes) {
  // A value close to a standard rate snaps to it, as 24.009 does to 24, and others are rounded to
  // three decimals, as 12.3456 to 12.346. 59.95 is 0.01 away from 59.94 and keeps its value.
  struct Rate {
    double in, out;
  } rates[] = {{23.98, 23.976}, {29.976, 29.97}, {59.95, 59.95}, {12.3456, 12.346}, {30000.0 / 1001, 29.97},
               {24.009, 24},    {119.88, 119.88}, {1000, 1000}};
  for (const Rate& r : rates) EXPECT_EQ(snap_frame_rate(r.in), r.out) << r.in;
  // Both codes matter. Primaries 1 give three different names for transfers 13, 1 and 8, while
  // primaries 5 give no name even with transfer 1, which names other rows.
  struct Codes {
    std::uint32_t prim, trc;
    std::optional<std::string> name;
  } codes[] = {{1, 2, "sRGB"},          {1, 13, "sRGB"},        {1, 1, "Rec.709"},         {1, 8, "Linear Rec.709"},
               {9, 16, "Rec.2020 PQ"},  {9, 18, "Rec.2020 HLG"}, {11, 1, "DCI-P3"},        {12, 13, "Display P3"},
               {5, 1, std::nullopt},   {0, 0, std::nullopt}};
  for (const Codes& c : codes) EXPECT_EQ(colour_name_from_codes(c.prim, c.trc), c.name) << c.prim << "/" << c.trc;
}

TEST(FfprobeMapping, StreamsToRecord) {
  const Json doc = Json::parse(R"({
    "streams": [
      {"codec_type": "data", "tags": {"timecode": "09:00:00:00"}},
      {"codec_type": "video", "codec_name": "prores", "profile": "ProRes HQ", "width": 1920, "height": 1080,
       "avg_frame_rate": "0/0", "r_frame_rate": "30000/1001", "duration": "10.0", "bits_per_raw_sample": "+10",
       "color_primaries": "bt709", "color_transfer": "linear",
       "tags": {"com.apple.quicktime.make": " Acme ", "lens_model": "50mm"}},
      {"codec_type": "audio", "codec_name": "pcm_s24le", "sample_rate": "48000", "channels": 6}
    ],
    "format": {"duration": "11.0", "tags": {"com.apple.quicktime.model": "Acme X1"}}
  })");
  auto p = ffprobe_json_to_probe(doc, "mov");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->format, "MOV");
  EXPECT_EQ(p->probedBy, "ffprobe");
  EXPECT_EQ(p->videoCodec, "ProRes HQ");
  // An average rate of "0/0" is no rate, so r_frame_rate is used: 30000/1001 is 29.97003, which
  // snaps to 29.97.
  EXPECT_EQ(p->fps, 29.97);
  // The stream's own duration wins over the 11.0 of the container.
  EXPECT_EQ(p->durationSec, 10.0);
  // Without nb_frames the count is derived: 10.0 s at 29.97 gives 299.7, rounded to 300.
  EXPECT_EQ(p->frames, 300u);
  EXPECT_EQ(p->bitDepth, 10u);
  EXPECT_EQ(p->colour, "Linear Rec.709");
  EXPECT_EQ(p->audio, AudioField(AudioProbe{"PCM", 48000, 6}));
  EXPECT_EQ(p->timecodeStart, "09:00:00:00");  // the first stream that has one
  // Make and model come from different places, the stream's tags and the format's. The model
  // already begins with the make, so it is not put in front again, unlike "Acme Z9" below.
  EXPECT_EQ(p->camera, "Acme X1");
  EXPECT_EQ(p->lens, "50mm");
  // For a video the colour description goes into colour and the 6 channels into the audio record,
  // so these two fields stay unset.
  EXPECT_FALSE(p->colorSpace);
  EXPECT_FALSE(p->channels);

  struct Case {
    std::string what;
    Json video;
    std::function<void(const MediaProbe&)> check;
  };
  const std::vector<Case> cases = {
      {"no slash rate, nb_frames", {{"avg_frame_rate", "25"}, {"nb_frames", "48"}}, [](const MediaProbe& m) {
         EXPECT_EQ(m.fps, 25.0);
         EXPECT_EQ(m.frames, 48u);
       }},
      {"duration from the format", {{"avg_frame_rate", "24000/1001"}}, [](const MediaProbe& m) {
         EXPECT_EQ(m.durationSec, 11.0);
         // 11.0 s at 24000/1001 gives 263.7, rounded to 264.
         EXPECT_EQ(m.frames, 264u);
       }},
      {"negative or huge sizes", {{"width", -1}, {"height", 5000000000LL}, {"duration", "-3"}}, [](const MediaProbe& m) {
         // Neither -1 nor 5000000000 fits an unsigned 32-bit field, whose maximum is 4294967295.
         // Such values are dropped, not wrapped.
         EXPECT_FALSE(m.width);
         EXPECT_FALSE(m.height);
         EXPECT_FALSE(m.durationSec);  // the stream's own value decides, and it is not positive
       }},
      {"bt470bg primaries", {{"color_primaries", "bt470bg"}, {"color_transfer", "smpte2084"}},
       [](const MediaProbe& m) { EXPECT_FALSE(m.colour); }},
      {"bt2020 PQ", {{"color_primaries", "bt2020"}, {"color_transfer", "smpte2084"}},
       [](const MediaProbe& m) { EXPECT_EQ(m.colour, "Rec.2020 PQ"); }},
      {"zero rate and zero frames", {{"avg_frame_rate", "0/1"}, {"r_frame_rate", "x"}, {"nb_frames", "0"}},
       [](const MediaProbe& m) {
         // A zero rate and an unreadable one leave no source for fps. A frame count of "0" counts
         // as absent, and without a rate none can be derived.
         EXPECT_FALSE(m.fps);
         EXPECT_FALSE(m.frames);
       }},
      {"make and model apart", {{"tags", {{"make", "Acme"}, {"model", "Z9"}}}},
       [](const MediaProbe& m) { EXPECT_EQ(m.camera, "Acme Z9"); }},
  };
  for (const Case& c : cases) {
    Json v = c.video;
    v["codec_type"] = "video";
    // The container duration is the same for all cases, so a case without its own stream duration
    // gets 11.0.
    const Json d = {{"streams", Json::array({v})}, {"format", {{"duration", "11.0"}}}};
    auto m = ffprobe_json_to_probe(d, "mkv");
    ASSERT_TRUE(m) << c.what;
    // The checks inside the lambdas carry no label, so the trace adds the case name to their
    // failures.
    SCOPED_TRACE(c.what);
    c.check(*m);
    // The document lists its streams and none is audio, which makes the answer NoAudio and not
    // unknown.
    EXPECT_EQ(m->audio, AudioField(NoAudio{}));
    EXPECT_EQ(m->format, "MKV");
  }
  // No record results without a video stream, with streams that are not an array, or with a
  // document that is not an object.
  EXPECT_FALSE(ffprobe_json_to_probe(Json::parse(R"({"streams":[{"codec_type":"audio"}]})"), "mp4"));
  EXPECT_FALSE(ffprobe_json_to_probe(Json::parse(R"({"streams":{}})"), "mp4"));
  EXPECT_FALSE(ffprobe_json_to_probe(Json::array(), "mp4"));
}

TEST(FfprobeMapping, CodecNamesAndRates) {
  // Known codecs get a display name and others are upper-cased, as wmv3 shows. The profile "High"
  // is not added to H.264, but a ProRes profile is, once repeated "ProRes" prefixes and outer
  // spaces are removed.
  struct Name {
    std::string codec;
    std::optional<std::string> profile;
    std::string name;
  } names[] = {{"h264", "High", "H.264"},      {"hevc", {}, "H.265"},         {"prores", {}, "ProRes"},
               {"prores", "", "ProRes"},       {"prores", "HQ", "ProRes HQ"}, {"prores", "ProResProRes 4444 ", "ProRes 4444"},
               {"pcm_s16le", {}, "PCM"},       {"pcm_", {}, "PCM"},           {"pcm", {}, "PCM"},
               {"wmv3", {}, "WMV3"},           {"eac3", {}, "E-AC-3"},        {"mjpeg", {}, "Motion JPEG"}};
  for (const Name& n : names) EXPECT_EQ(ffprobe_codec_name(n.codec, n.profile), n.name) << n.codec;
  // The quotient is returned unsnapped; snapping to 29.97 happens later, in the mapping. Zero
  // denominators, negative rates and text left after a number give no value, while spaces around
  // the parts are accepted.
  struct Rate {
    std::string text;
    std::optional<double> rate;
  } rates[] = {{"30000/1001", 30000.0 / 1001}, {" 25 / 1 ", 25.0}, {"25", 25.0}, {"0/0", {}}, {"1/0", {}},
               {"-24/1", {}},                  {"abc", {}},        {"", {}},     {"24/x", {}}};
  for (const Rate& r : rates) EXPECT_EQ(ffprobe_rate(r.text), r.rate) << r.text;
}

// A stand-in ffprobe: a shell script in a scratch folder.
fs::path fake_tool(const fs::path& dir, std::string_view name, std::string_view body) {
  const fs::path p = dir / std::string(name);
  // The body has to begin with its own "#!" line, since the file is executed directly once the
  // next line makes it executable.
  write_bytes(p, Buf(body.begin(), body.end()));
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(FfprobeRun, OutcomesOfTheChild) {
  novra::testing::ScratchDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", clip.string()}));
  auto real = ffprobe_run("/usr/bin/ffprobe", clip);
  ASSERT_TRUE(real);
  EXPECT_EQ((*real)["streams"][0]["width"], 64);

  const fs::path args_log = dir.path() / "args.txt";
  // Logs its arguments one per line and then prints a valid document, so the run succeeds and the
  // log shows their exact order, with the clip last.
  auto echo = fake_tool(dir.path(), "echo-args",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_log.string() + "'\necho '{\"streams\":[]}'\n");
  ASSERT_TRUE(ffprobe_run(echo, clip));
  EXPECT_EQ(file_bytes(args_log),
            as_text_buf("-v\nerror\n-print_format\njson\n-show_format\n-show_streams\n" + clip.string() + "\n"));

  // The printed JSON is valid, so the exit status alone causes the refusal.
  EXPECT_FALSE(ffprobe_run(fake_tool(dir.path(), "fails", "#!/bin/sh\necho '{}'\nexit 1\n"), clip));
  EXPECT_FALSE(ffprobe_run(fake_tool(dir.path(), "garbage", "#!/bin/sh\necho 'not json'\n"), clip));
  EXPECT_FALSE(ffprobe_run(dir.path() / "missing", clip));
  // Output past the cap is not read: the child stalls on the full pipe and
  // is killed at the limit, with nothing held beyond the cap.
  EXPECT_FALSE(ffprobe_run(fake_tool(dir.path(), "flood",
                                     "#!/bin/sh\nprintf '{\"a\":\"'\nhead -c 9000000 /dev/zero | tr '\\0' x\nprintf '\"}'\n"),
                           clip, std::chrono::milliseconds(500)));
  // A child that never ends is killed at the limit (shortened here), even
  // when it holds its output open.
  auto hang = fake_tool(dir.path(), "hang", "#!/bin/sh\necho '{}'\nexec sleep 600\n");
  // Valid JSON is printed before the child sleeps, so output alone is not enough for a result.
  // Through exec the sleep replaces the shell, and killing the child ends the sleep itself.
  EXPECT_FALSE(ffprobe_run(hang, clip, std::chrono::milliseconds(200)));
}

class ProbeDispatch : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const Buf& bytes) {
    const fs::path p = dir_.path() / name;
    write_bytes(p, bytes);
    return p;
  }
  // Counts the ffprobe lookups so a test can tell whether video handling ran.
  FfprobeLocator locator(std::optional<fs::path> tool) {
    // The closure keeps a pointer to the fixture and must not outlive the test. Counting happens
    // when it is called, so a locator that is passed along but unused leaves the counter alone. An
    // empty tool plays a machine without ffprobe.
    return [this, tool] {
      ++lookups_;
      return tool;
    };
  }
  novra::testing::ScratchDir dir_;
  // GoogleTest builds a new fixture object for each test, so the count starts at 0 every time.
  int lookups_ = 0;
};

TEST_F(ProbeDispatch, ExtensionThenSignature) {
  const Buf png = file_bytes([&] {
    const fs::path p = dir_.path() / "src.png";
    run_tool({"convert", "-size", "6x3", "xc:red", p.string()});
    return p;
  }());
  const Buf jpeg = [&] {
    const fs::path p = dir_.path() / "src.jpg";
    run_tool({"convert", "-size", "5x2", "xc:red", p.string()});
    return file_bytes(p);
  }();
  Buf tga = zeros(18);
  // A bare 18-byte TGA header: image type 2, 9 by 9 pixels, 24 bits per pixel. The other header
  // bytes stay zero.
  tga[2] = 2, tga[12] = 9, tga[14] = 9, tga[16] = 24;
  // The extension, in either case, decides whether a file is examined, and the signature then
  // decides the format, so JPEG bytes in "photo.png" report JPEG. TGA has no leading signature and
  // is accepted under its own extension, not as "fake.png". To std::filesystem the name ".png" has
  // no extension.
  struct Case {
    std::string name;
    Buf bytes;
    std::optional<std::string> format;
  } cases[] = {
      {"photo.png", jpeg, "JPEG"},  {"PHOTO.JPEG", jpeg, "JPEG"}, {"sprite.tga", png, "PNG"}, {"sprite.TGA", tga, "TGA"},
      {"fake.png", tga, std::nullopt}, {"a.txt", png, std::nullopt}, {"noext", png, std::nullopt},
      {"empty.exr", {}, std::nullopt}, {".png", png, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = media_probe_file(put(c.name, c.bytes), locator("/usr/bin/ffprobe"));
    // A missing record and a record without a format both compare as nullopt here.
    EXPECT_EQ(got ? got->format : std::nullopt, c.format) << c.name;
  }
  EXPECT_EQ(lookups_, 0) << "images and other files never look for ffprobe";
}

TEST_F(ProbeDispatch, VideoWithAndWithoutFfprobe) {
  const fs::path mkv = dir_.path() / "clip.mkv";
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", mkv.string()}));
  // Without a tool, a Matroska file yields its kind and format but no size, codec or duration.
  auto bare = media_probe_file(mkv, locator(std::nullopt));
  ASSERT_TRUE(bare);
  EXPECT_EQ(media_probe_to_json(*bare), R"({"kind":"video","format":"MKV","probedBy":"header"})");
  auto full = media_probe_file(mkv, locator("/usr/bin/ffprobe"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->probedBy, "ffprobe");
  EXPECT_EQ(full->width, 64u);
  EXPECT_EQ(full->videoCodec, "H.264");
  EXPECT_EQ(full->audio, AudioField(NoAudio{}));

  // A QuickTime file named .mp4: the header's format stands beside ffprobe's facts.
  const fs::path mov = dir_.path() / "clip.mp4";
  // The explicit "-f mov" overrides the container that ffmpeg would choose from the .mp4 name.
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", "-f", "mov", mov.string()}));
  auto merged = media_probe_file(mov, locator("/usr/bin/ffprobe"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->format, "MOV");
  EXPECT_EQ(merged->probedBy, "ffprobe");
  EXPECT_EQ(merged->frames, 25u);

  // A missing file still goes to ffprobe, which cannot describe it.
  lookups_ = 0;
  // The reset above drops the counts of the earlier calls. Both calls here ask the locator,
  // whether or not a tool is returned, which gives the 2 checked next.
  EXPECT_FALSE(media_probe_file(dir_.path() / "gone.mp4", locator(std::nullopt)));
  EXPECT_FALSE(media_probe_file(dir_.path() / "gone.mp4", locator("/usr/bin/ffprobe")));
  EXPECT_EQ(lookups_, 2);
  // A hanging ffprobe is left behind by the dispatch only after its limit;
  // a broken one leaves the header description.
  auto broken = fake_tool(dir_.path(), "broken", "#!/bin/sh\nexit 3\n");
  // Uses the MOV clip because its header alone supplies a codec, so a surviving header description
  // can be told from a bare one.
  auto header_only = media_probe_file(mov, locator(broken));
  ASSERT_TRUE(header_only);
  EXPECT_EQ(header_only->probedBy, "header");
  EXPECT_EQ(header_only->videoCodec, "H.264");
}

}  // namespace
}  // namespace novra::assets::probe

namespace novra::assets::probe {
namespace {
// In these cases numbers from 1e-5 to 1e15 are written plainly and those beyond in exponent form,
// without a plus sign or padding. Whole values in plain form keep a ".0", so 10.0 does not turn
// into 10.
TEST(ProbeRecord, NumberTexts) {
  struct Case {
    double v;
    std::string text;
  } cases[] = {{10.0, "10.0"},     {0.5, "0.5"},      {23.976, "23.976"}, {1e-7, "1e-7"},   {1e-5, "0.00001"},
               {1e-6, "1e-6"},     {1e15, "1000000000000000.0"},        {1e16, "1e16"},   {1.5e300, "1.5e300"},
               {123456.789, "123456.789"}, {0.0, "0.0"}, {2.5e-10, "2.5e-10"}, {12345678901234567890.0, "1.2345678901234567e19"}};
  for (const Case& c : cases) {
    MediaProbe p = media_probe_base("video", "MP4");
    // The record writes fps as it was set; snapping is a separate step and does not disturb values
    // such as 123456.789.
    p.fps = c.v;
    EXPECT_EQ(media_probe_to_json(p), R"({"kind":"video","format":"MP4","fps":)" + c.text + R"(,"probedBy":"header"})");
  }
}
}  // namespace
}  // namespace novra::assets::probe
