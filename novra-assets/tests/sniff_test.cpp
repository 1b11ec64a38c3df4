/*
 * Checks the image facts that asset_sniff reports (width, height, channels, bit depth and an HDR
 * flag) in two ways. The fixture tests make real files with ImageMagick's convert and mostly take
 * the expected sizes from its identify, while the plain tests write hand-built headers or SVG
 * texts whose exact result is known. The extension argument picks how a file is read, so the tests
 * pass it separately from the path. Fixture tests are skipped when the tools are absent; the
 * others need only a scratch directory.
 */
#include "novra-assets/sniff.hpp"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {

using testing::ScratchDir;

// The system's ImageMagick, by full path: the PATH may hold wrappers.
const char* kConvert = "/usr/bin/convert";
const char* kIdentify = "/usr/bin/identify";

// Success can also mean NoImageFacts, so the held alternative is checked as well. After a failed
// sniff the caller gets default facts, and its own comparison then reports the row too.
AssetSniff sniff_ok(const std::filesystem::path& path, std::string_view ext) {
  auto r = asset_sniff(path, ext);
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().text);
  if (!r) return {};
  EXPECT_TRUE(std::holds_alternative<AssetSniff>(*r));
  return std::get<AssetSniff>(*r);
}

// An unexpected success gives an empty string. It matches none of the expected texts or prefixes,
// so the caller's check fails along with this one.
std::string sniff_error(const std::filesystem::path& path, std::string_view ext) {
  auto r = asset_sniff(path, ext);
  EXPECT_FALSE(r.has_value()) << path;
  return r ? std::string() : r.error().text;
}

// Taking ints allows values above 127, such as 0x89, in a braced list without a narrowing error.
// Pushing them one at a time keeps the zero bytes.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The last four bytes stand where the chunk's CRC belongs and are the same for every header, so
// these rows can pass only while the sniffer does not verify that CRC.
std::string png_header(std::uint32_t w, std::uint32_t h, int depth, int colour) {
  std::string s = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  // PNG numbers are big-endian: 4000 is 0x0FA0 and becomes 00 00 0F A0.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  s += bytes_of({depth, colour, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
  return s;  // 33 bytes: signature and the whole IHDR chunk
}

// TGA sizes are two bytes each, low byte first: 640 is 0x0280, stored as 80 02, and 65535 is the
// largest that fits. Byte 2 is the image type, 2 for uncompressed true colour, and it stays 2 for
// every depth used here.
std::string tga_header(int w, int h, int depth) {
  std::string s(18, '\0');
  s[2] = 2;
  s[12] = static_cast<char>(w & 0xff), s[13] = static_cast<char>(w >> 8);
  s[14] = static_cast<char>(h & 0xff), s[15] = static_cast<char>(h >> 8);
  s[16] = static_cast<char>(depth);
  return s;
}

// PSD fields are big-endian with the height before the width, and the parameters follow that
// order. The parts add up to the 26-byte header: 4 for the signature, 10 up to the channel count,
// 8 for the sizes and 4 for depth and colour mode.
std::string psd_header(int version, int channels, std::uint32_t h, std::uint32_t w, int depth) {
  std::string s = "8BPS";
  s += bytes_of({version >> 8, version & 0xff, 0, 0, 0, 0, 0, 0, channels >> 8, channels & 0xff});
  for (std::uint32_t v : {h, w})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  s += bytes_of({depth >> 8, depth & 0xff, 0, 3});
  return s;
}

// The zeros remain, or are written by the failed read, when identify prints nothing usable, so a
// comparison with real sizes fails instead of using stray values.
struct IdentifyFacts {
  std::uint32_t width = 0, height = 0;
  int depth = 0;
};

IdentifyFacts identify(const std::filesystem::path& path) {
  // With -ping identify does not load the pixels. The format is printed once for each image in a
  // file, and only the first line is read below, which matters for files such as a PSD with
  // layers.
  auto r = testing::run_program({kIdentify, "-ping", "-format", "%w %h %z\n", path.string()});
  EXPECT_EQ(r.exit_code, 0) << path;
  std::istringstream in(r.out);
  IdentifyFacts f;
  in >> f.width >> f.height >> f.depth;
  return f;
}

class SniffAgainstImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can rely on both tools
    // being there.
    if (::access(kConvert, X_OK) != 0 || ::access(kIdentify, X_OK) != 0) GTEST_SKIP() << "ImageMagick missing";
  }
  std::filesystem::path make(const std::string& name, std::vector<std::string> args) {
    const auto out = dir / name;
    // convert wants its output last and the program itself is argv[0], so callers pass only what
    // goes between.
    args.insert(args.begin(), kConvert);
    args.push_back(out.string());
    EXPECT_EQ(testing::run_program(args).exit_code, 0) << name;
    return out;
  }
  // GoogleTest builds a new fixture for each test, so file names need to be unique only within one
  // test.
  ScratchDir dir;
};

TEST_F(SniffAgainstImageMagick, RasterSizesAndDepthsAgree) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // An empty value is compared like any other: it means that the sniffer must report no channel
    // count, as for the JPEG.
    std::optional<std::uint8_t> channels;
    // False for the TGA rows, whose depth is checked against a fixed 8 further down.
    bool depth_from_identify;
  };
  const std::vector<Case> cases = {
      {"grey.png", {"-size", "37x21", "gradient:", "-type", "Grayscale", "-depth", "8"}, 1, true},
      {"rgb.png", {"-size", "64x48", "plasma:fractal", "-type", "TrueColor", "-depth", "8"}, 3, true},
      {"rgba16.png", {"-size", "31x17", "xc:rgba(10,200,30,0.5)", "-depth", "16", "PNG64:"}, 4, true},
      {"palette.png", {"-size", "20x20", "xc:red", "-type", "Palette", "PNG8:"}, 1, true},
      {"photo.jpg", {"-size", "301x157", "plasma:fractal", "-quality", "90"}, std::nullopt, true},
      {"grey.tga", {"-size", "17x9", "gradient:", "-type", "Grayscale"}, 1, false},
      {"rgb.tga", {"-size", "33x12", "plasma:fractal", "-type", "TrueColor"}, 3, false},
      {"rgba.tga", {"-size", "40x25", "xc:rgba(1,2,3,0.5)", "-type", "TrueColorAlpha"}, 4, false},
      {"rgb8.psd", {"-size", "45x30", "plasma:fractal", "-depth", "8"}, 4, true},
      {"rgb16.psd", {"-size", "12x34", "plasma:fractal", "-depth", "16"}, 4, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    std::string name = c.name;
    // "PNG64:" and "PNG8:" prefix the output name.
    std::string prefix;
    // For rgba16.png the last argument "PNG64:" is taken off and the output becomes "PNG64:" plus
    // the path. The test for "PNG" matters because "gradient:" also ends in a colon but names an
    // input.
    if (!args.empty() && args.back().ends_with(":") && args.back().starts_with("PNG")) {
      prefix = args.back();
      args.pop_back();
    }
    const auto out = dir / name;
    std::vector<std::string> argv = {kConvert};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(prefix + out.string());
    // Without a file there is nothing to compare, so a failed conversion ends the whole test, not
    // just this row.
    ASSERT_EQ(testing::run_program(argv).exit_code, 0) << name;

    // The extension is passed without its dot: ".png" becomes "png".
    const std::string ext = out.extension().string().substr(1);
    const AssetSniff facts = sniff_ok(out, ext);
    const IdentifyFacts oracle = identify(out);
    EXPECT_EQ(facts.width, oracle.width) << name;
    EXPECT_EQ(facts.height, oracle.height) << name;
    EXPECT_EQ(facts.channels, c.channels) << name;
    EXPECT_FALSE(facts.hdr) << name;
    if (c.depth_from_identify) {
      EXPECT_EQ(facts.bitDepth, oracle.depth) << name;
    }
    // A TGA header stores bits per pixel, while the facts hold bits per channel: 32 bits over 4
    // channels give 8.
    if (ext == "tga") {
      EXPECT_EQ(facts.bitDepth, 8) << name;
    }
  }
}

TEST_F(SniffAgainstImageMagick, HighDynamicRangeFormats) {
  const auto hdr = make("sky.hdr", {"-size", "73x41", "gradient:blue-white"});
  AssetSniff facts = sniff_ok(hdr, "hdr");
  IdentifyFacts oracle = identify(hdr);
  // Comparing the whole struct also pins what is left out: Radiance files report 3 channels but no
  // bit depth, and EXR below reports a depth of 16 but no channels.
  EXPECT_EQ(facts, (AssetSniff{oracle.width, oracle.height, 3, std::nullopt, true}));

  const auto exr = make("light.exr", {"-size", "95x57", "gradient:red-black"});
  facts = sniff_ok(exr, "EXR");
  EXPECT_EQ(facts, (AssetSniff{95, 57, std::nullopt, 16, true}));
  if (testing::program_available("exrheader")) {
    auto r = testing::run_program({"exrheader", exr.string()});
    std::smatch m;
    // The groups are the left, top, right and bottom of the data window. Both ends are inclusive,
    // hence the + 1 below: 0 to 94 is 95 pixels wide. The signs are allowed because a window may
    // start below zero.
    const std::regex window(R"(dataWindow \(type box2i\): \((-?\d+) (-?\d+)\) - \((-?\d+) (-?\d+)\))");
    ASSERT_TRUE(std::regex_search(r.out, m, window)) << r.out;
    EXPECT_EQ(facts.width, std::stoi(m[3]) - std::stoi(m[1]) + 1);
    EXPECT_EQ(facts.height, std::stoi(m[4]) - std::stoi(m[2]) + 1);
  }
}

// The extension decides the decoder and there is no fallback to what the content looks like. The
// same file is refused as jpg, exr and hdr, so the argument counts, not the name on disk.
TEST_F(SniffAgainstImageMagick, JpegExtensionWithPngContentFailsInTheDecoder) {
  const auto png = make("real.png", {"-size", "8x8", "xc:white"});
  const auto named_jpg = dir / "fake.jpg";
  std::filesystem::copy_file(png, named_jpg);
  EXPECT_TRUE(sniff_error(named_jpg, "jpg").starts_with("sniff dimensions: "));
  EXPECT_TRUE(sniff_error(named_jpg, "exr").starts_with("sniff dimensions: "));
  EXPECT_TRUE(sniff_error(named_jpg, "hdr").starts_with("sniff dimensions: "));
}

TEST(AssetSniff, FixedHeadersTable) {
  ScratchDir dir;
  struct Case {
    std::string content;
    std::string ext;
    // When set, the sniff must succeed with exactly these facts and the error text is not looked
    // at; when empty, the text must match in full.
    std::optional<AssetSniff> facts;
    std::string error;
  };
  // A bare header is enough, and one byte less is refused. PNG colour types 0, 2, 3, 4 and 6 give
  // 1, 3, 1, 2 and 4 channels, others none, and even width 0 or depth 99 passes through. TGA does
  // refuse zero sizes and a depth of 12. The PSD rows report 4 channels whatever the header says,
  // and depth 64 comes out as 32. Version 513 is 0x0201, so a reader looking only at the low byte
  // would take it for version 1.
  const std::vector<Case> cases = {
      {png_header(4000, 3000, 8, 6), "png", AssetSniff{4000, 3000, 4, 8, false}, ""},
      {png_header(1, 2, 16, 6), "PNG", AssetSniff{1, 2, 4, 16, false}, ""},
      {png_header(5, 6, 8, 3), "png", AssetSniff{5, 6, 1, 8, false}, ""},
      {png_header(5, 6, 4, 1), "png", AssetSniff{5, 6, std::nullopt, 4, false}, ""},
      {png_header(0, 6, 99, 7), "png", AssetSniff{0, 6, std::nullopt, 99, false}, ""},
      {png_header(7, 7, 8, 0), "png", AssetSniff{7, 7, 1, 8, false}, ""},
      {png_header(7, 7, 8, 2), "png", AssetSniff{7, 7, 3, 8, false}, ""},
      {png_header(7, 7, 8, 4), "png", AssetSniff{7, 7, 2, 8, false}, ""},
      {png_header(7, 7, 8, 6).substr(0, 32), "png", std::nullopt, "sniff: file shorter than 33-byte header"},
      {"GIF89a" + std::string(40, '\0'), "png", std::nullopt, "sniff: not a PNG (bad signature/IHDR)"},
      {[] { auto s = png_header(1, 1, 8, 6); s[12] = 'i'; return s; }(), "png", std::nullopt,
       "sniff: not a PNG (bad signature/IHDR)"},
      {tga_header(640, 480, 15), "tga", AssetSniff{640, 480, 2, 8, false}, ""},
      {tga_header(640, 480, 16), "TGA", AssetSniff{640, 480, 2, 8, false}, ""},
      {tga_header(3, 2, 8), "tga", AssetSniff{3, 2, 1, 8, false}, ""},
      {tga_header(65535, 1, 32), "tga", AssetSniff{65535, 1, 4, 8, false}, ""},
      {tga_header(3, 2, 24) + "pixels", "tga", AssetSniff{3, 2, 3, 8, false}, ""},
      {tga_header(3, 2, 12), "tga", std::nullopt, "sniff: not a plausible TGA header"},
      {tga_header(0, 2, 24), "tga", std::nullopt, "sniff: not a plausible TGA header"},
      {tga_header(3, 0, 24), "tga", std::nullopt, "sniff: not a plausible TGA header"},
      {tga_header(3, 2, 24).substr(0, 17), "tga", std::nullopt, "sniff: file shorter than 18-byte header"},
      {psd_header(1, 3, 300, 400, 8), "psd", AssetSniff{400, 300, 4, 8, false}, ""},
      {psd_header(1, 5, 1, 2, 16), "PSD", AssetSniff{2, 1, 4, 16, false}, ""},
      {psd_header(1, 4, 10, 20, 32), "psd", AssetSniff{20, 10, 4, 32, false}, ""},
      {psd_header(1, 4, 10, 20, 64), "psd", AssetSniff{20, 10, 4, 32, false}, ""},
      {psd_header(2, 3, 10, 20, 8), "psd", std::nullopt, "sniff: PSD version 2 unsupported (PSB is not indexed in v1)"},
      {psd_header(513, 3, 10, 20, 8), "psd", std::nullopt,
       "sniff: PSD version 513 unsupported (PSB is not indexed in v1)"},
      {"8BPX" + psd_header(1, 3, 1, 1, 8).substr(4), "psd", std::nullopt, "sniff: not a PSD (bad signature)"},
      {psd_header(1, 3, 1, 1, 8).substr(0, 25), "psd", std::nullopt, "sniff: file shorter than 26-byte header"},
      {"", "png", std::nullopt, "sniff: file shorter than 33-byte header"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The names carry no extension, so only the argument can select the format. The counter has
    // moved on by the time a message is printed, hence the i - 1.
    const auto path = dir / ("case" + std::to_string(i++));
    testing::write_file(path, c.content);
    if (c.facts) {
      EXPECT_EQ(sniff_ok(path, c.ext), *c.facts) << "case " << i - 1;
    } else {
      EXPECT_EQ(sniff_error(path, c.ext), c.error) << "case " << i - 1;
    }
  }
}

// The path does not exist, so each result shows how far the call got. Model extensions succeed
// with no image facts, unsupported ones are refused by name, and only image extensions get as far
// as a failed open.
TEST(AssetSniff, ExtensionsDecideBeforeTheFileIsTouched) {
  ScratchDir dir;
  const auto missing = dir / "missing.file";
  for (const char* ext : {"gltf", "glb", "obj", "fbx", "stl", "GLTF", "Fbx"}) {
    auto r = asset_sniff(missing, ext);
    ASSERT_TRUE(r.has_value()) << ext;
    EXPECT_TRUE(std::holds_alternative<NoImageFacts>(*r)) << ext;
  }
  struct Case {
    const char* ext;
    const char* error;
  };
  // The message quotes the extension in lower case whatever the caller passed, as "SBSAR" shows.
  const Case refused[] = {{"mp4", "sniff: unsupported extension 'mp4'"},
                          {"SBSAR", "sniff: unsupported extension 'sbsar'"},
                          {"WebM", "sniff: unsupported extension 'webm'"},
                          {"", "sniff: unsupported extension ''"},
                          {"gif", "sniff: unsupported extension 'gif'"}};
  for (const auto& c : refused) EXPECT_EQ(sniff_error(missing, c.ext), c.error);
  EXPECT_TRUE(sniff_error(missing, "png").starts_with("sniff open: "));
  EXPECT_TRUE(sniff_error(missing, "jpeg").starts_with("sniff open: "));
  EXPECT_TRUE(sniff_error(missing, "svg").starts_with("sniff open: "));
}

// Fractions round up, so 10.2 becomes 11. A viewBox supplies a missing size, a document with
// neither is 100 by 100, and an inch is 96 pixels. Only the root's size counts, not that of the
// rect inside it. Channels and depth are 4 and 8 in each row.
TEST(AssetSniff, SvgDocumentSizes) {
  ScratchDir dir;
  struct Case {
    std::string svg;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="20"/>)", 11, 20},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 100, 100},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 32"/>)", 64, 32},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="0.5in"/>)", 96, 48},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="300px" height="2"><rect width="1" height="1"/></svg>)", 300,
       2},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("d" + std::to_string(i++) + ".svg");
    testing::write_file(path, c.svg);
    EXPECT_EQ(sniff_ok(path, "svg"), (AssetSniff{c.width, c.height, 4, 8, false})) << c.svg;
  }
  testing::write_file(dir / "broken.svg", "<svg");
  EXPECT_TRUE(sniff_error(dir / "broken.svg", "SVG").starts_with("sniff svg: "));
}

// The third document has both a size and a viewBox. The explicit 300 by 150 must win over the 10
// by 5 box, which only sets the inner coordinates.
TEST_F(SniffAgainstImageMagick, SvgSizesAgreeWithIdentify) {
  // Whole-pixel sizes only: for fractional sizes identify truncates where we
  // round up.
  const char* docs[] = {
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 32"/>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="0.5in"/>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="300px" height="150px" viewBox="0 0 10 5"><rect width="10" height="5"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="2cm" height="254mm"/>)",
  };
  int i = 0;
  for (const char* doc : docs) {
    const auto path = dir / ("doc" + std::to_string(i++) + ".svg");
    testing::write_file(path, doc);
    const IdentifyFacts oracle = identify(path);
    EXPECT_EQ(sniff_ok(path, "svg"), (AssetSniff{oracle.width, oracle.height, 4, 8, false})) << doc;
  }
}

TEST_F(SniffAgainstImageMagick, CompressedSvgAndIdentifyAgree) {
  const auto svg = dir / "pic.svg";
  testing::write_file(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" width="123" height="45"><circle cx="5" cy="5" r="4"/></svg>)");
  const IdentifyFacts oracle = identify(svg);
  EXPECT_EQ(sniff_ok(svg, "svg"), (AssetSniff{oracle.width, oracle.height, 4, 8, false}));
  if (testing::program_available("gzip")) {
    // The -k option keeps pic.svg and writes pic.svg.gz beside it.
    ASSERT_EQ(testing::run_program({"gzip", "-k", svg.string()}).exit_code, 0);
    // The extension passed is still "svg" although the data is gzip-compressed, so the SVG path
    // itself has to accept compressed input.
    EXPECT_EQ(sniff_ok(dir / "pic.svg.gz", "svg"), (AssetSniff{123, 45, 4, 8, false}));
  }
}

}  // namespace
}  // namespace novra::assets
