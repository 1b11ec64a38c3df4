/*
 * Tests the image header readers, the ICC helpers and the AVI reader on files made by ImageMagick,
 * exrstdattr and ffmpeg and on small buffers assembled by hand. The builders stack up: icc_profile
 * makes a profile, iccp compresses it into a PNG chunk, and png sets chunks between a header and
 * an end, while with_app2 puts profiles into a JPEG and exr_attr, chlist and exr form an EXR head.
 * The readers return a record or nothing, so many cases cut or alter a buffer to pin down where a
 * record is refused and where a field merely stays unset.
 */
#include "novra-assets/probe/images.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include "novra-assets/probe/avi.hpp"
#include "novra-assets/probe/ffprobe.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::assets::probe {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// The members are plain values, while the record's fields are optional. A field the reader left
// unset therefore fails the comparison, even against an expected 0 or false.
struct Facts {
  std::string format;
  std::uint32_t width, height, bitDepth, channels;
  bool alpha;
  std::string colorSpace;
};

void expect_facts(const std::optional<MediaProbe>& got, const Facts& f, const std::string& what) {
  // A fatal assertion returns from this helper alone, which keeps the lines below from reading an
  // empty optional; the calling test continues with its next case.
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->kind, "image") << what;
  EXPECT_EQ(got->format, f.format) << what;
  EXPECT_EQ(got->width, f.width) << what;
  EXPECT_EQ(got->height, f.height) << what;
  EXPECT_EQ(got->bitDepth, f.bitDepth) << what;
  EXPECT_EQ(got->channels, f.channels) << what;
  EXPECT_EQ(got->alpha, f.alpha) << what;
  EXPECT_EQ(got->colorSpace, f.colorSpace) << what;
  // An image says nothing about sound, so the field must stay unknown and not become NoAudio.
  EXPECT_EQ(got->audio, AudioField(AudioUnknown{})) << what;
  EXPECT_EQ(got->probedBy, "header");
}

// Each size test comes before the bytes it guards, so short or empty input falls through safely to
// nullopt. TGA has no signature to match and is chosen by extension after the others.
std::optional<MediaProbe> by_signature(const Buf& h, std::string_view ext) {
  if (h.size() >= 8 && h[0] == 0x89 && h[1] == 'P') return png_probe(h);
  if (h.size() >= 2 && h[0] == 0xFF && h[1] == 0xD8) return jpeg_probe(h);
  if (h.size() >= 4 && h[0] == 0x76 && h[1] == 0x2F) return exr_probe(h);
  if (h.size() >= 2 && h[0] == '#') return hdr_probe(h);
  if (h.size() >= 4 && h[0] == '8') return psd_probe(h);
  if (ext == "tga") return tga_probe(h);
  return std::nullopt;
}

TEST(ImageHeaders, FilesMadeByImageMagick) {
  novra::testing::ScratchDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Facts facts;
  };
  // Channel counts include alpha, so CMYK with alpha has 5. A palette PNG is counted by the
  // colours its palette expands to, not by its single index, and with transparency that makes 4.
  const std::vector<Case> cases = {
      {"rgba.png", {"-size", "64x32", "xc:rgba(255,0,0,0.5)", "PNG32:"}, {"PNG", 64, 32, 8, 4, true, "sRGB"}},
      {"gray16.png", {"-size", "20x10", "gradient:", "-depth", "16", "-type", "Grayscale", "PNG:"}, {"PNG", 20, 10, 16, 1, false, "sRGB"}},
      {"palette.png", {"-size", "12x6", "xc:rgba(0,0,255,0)", "-fill", "red", "-draw", "point 1,1", "PNG8:"},
       {"PNG", 12, 6, 8, 4, true, "sRGB"}},
      {"rgb.jpg", {"-size", "33x17", "plasma:", "JPEG:"}, {"JPEG", 33, 17, 8, 3, false, "sRGB"}},
      {"cmyk.jpg", {"-size", "16x8", "xc:red", "-colorspace", "CMYK", "JPEG:"}, {"JPEG", 16, 8, 8, 4, false, "CMYK"}},
      {"gray.jpg", {"-size", "16x8", "gradient:", "-colorspace", "Gray", "JPEG:"}, {"JPEG", 16, 8, 8, 1, false, "sRGB"}},
      {"rgba.tga", {"-size", "16x8", "xc:rgba(0,0,255,0.5)", "TGA:"}, {"TGA", 16, 8, 8, 4, true, "sRGB"}},
      {"gray.tga", {"-size", "16x8", "gradient:", "-type", "Grayscale", "TGA:"}, {"TGA", 16, 8, 8, 1, false, "sRGB"}},
      {"rgb.psd", {"-size", "16x8", "xc:red", "-alpha", "off", "-depth", "8", "PSD:"}, {"PSD", 16, 8, 8, 3, false, "sRGB"}},
      {"cmyka.psd", {"-size", "16x8", "xc:rgba(255,0,0,0.5)", "-colorspace", "CMYK", "-depth", "8", "PSD:"}, {"PSD", 16, 8, 8, 5, true, "CMYK"}},
      {"red.hdr", {"-size", "16x8", "xc:red", "HDR:"}, {"HDR", 16, 8, 32, 3, false, "Linear"}},
      {"red.exr", {"-size", "16x8", "xc:red", "EXR:"}, {"EXR", 16, 8, 16, 3, false, "Linear"}},
      {"rgba.exr", {"-size", "16x8", "xc:rgba(255,0,0,0.5)", "EXR:"}, {"EXR", 16, 8, 16, 4, true, "Linear"}},
  };
  for (const Case& c : cases) {
    const fs::path out = dir.path() / c.name;
    std::vector<std::string> argv = {"convert"};
    // The last entry is a format prefix and not an argument of its own. It is joined to the output
    // path, so "PNG32:" settles which kind of PNG is written.
    argv.insert(argv.end(), c.args.begin(), c.args.end() - 1);
    argv.push_back(c.args.back() + out.string());
    ASSERT_TRUE(run_tool(argv)) << c.name;
    expect_facts(by_signature(file_bytes(out), out.extension().string().substr(1)), c.facts, c.name);
  }
}

TEST(ImageHeaders, ExrChromaticitiesSetByExrstdattr) {
  novra::testing::ScratchDir dir;
  const fs::path base = dir.path() / "base.exr";
  ASSERT_TRUE(run_tool({"convert", "-size", "8x4", "xc:red", base.string()}));
  // The other seven coordinates are the same in all cases, so red's x alone selects the name here,
  // and 0.64 gives plain "Linear".
  struct Case {
    std::string red_x;
    std::string space;
  } cases[] = {{"0.713", "ACEScg"}, {"0.7347", "ACES2065-1"}, {"0.708", "Linear Rec.2020"}, {"0.68", "Linear P3"}, {"0.64", "Linear"}};
  for (const Case& c : cases) {
    const fs::path out = dir.path() / ("c" + c.red_x + ".exr");
    ASSERT_TRUE(run_tool({"exrstdattr", "-chromaticities", c.red_x, "0.3", "0.3", "0.6", "0.15", "0.06", "0.3127", "0.329",
                          base.string(), out.string()}));
    auto got = exr_probe(file_bytes(out));
    ASSERT_TRUE(got) << c.red_x;
    EXPECT_EQ(got->colorSpace, c.space) << c.red_x;
  }
}

// A PNG head: signature, IHDR, then the given chunks (CRCs are not checked).
Buf chunk(std::string_view type, const Buf& data) {
  Buf b;
  // The length covers the data alone, not the type or the checksum, so a chunk takes up 12 bytes
  // more than its data.
  put32(b, static_cast<std::uint32_t>(data.size()));
  put_text(b, type);
  b.insert(b.end(), data.begin(), data.end());
  put32(b, 0);
  return b;
}
// The size is fixed at 640 by 480, which the chunk cases expect. The given chunks go before IDAT,
// where PNG wants colour information.
Buf png(std::uint8_t depth, std::uint8_t colour_type, std::initializer_list<Buf> chunks) {
  Buf ihdr;
  put32(ihdr, 640), put32(ihdr, 480);
  ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
  Buf out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out = cat({out, chunk("IHDR", ihdr)});
  for (const Buf& c : chunks) out = cat({out, c});
  return cat({out, chunk("IDAT", {1, 2, 3}), chunk("IEND", {})});
}
// PNG stores gamma times 100000, so 100000 means 1.0 and 45455 means 0.45455.
Buf gama(std::uint32_t v) {
  Buf b;
  put32(b, v);
  return chunk("gAMA", b);
}

// A minimal profile whose description tag is of the given type.
Buf icc_profile(std::string_view description, bool mluc) {
  // The header is 128 zero bytes, followed by a tag count of 1 and one 12-byte entry, so the tag
  // itself begins at 128 + 4 + 12 = 144. The size in the entry is left at 0, and icc_description
  // still finds the text.
  Buf p = zeros(128);
  put32(p, 1);
  put_text(p, "desc");
  put32(p, 144), put32(p, 0);
  if (mluc) {
    put_text(p, "mluc");
    // One record of 12 bytes follows. Its text offset counts from the start of the tag: 16 bytes
    // of tag header plus that record give the 28 written below.
    put32(p, 0), put32(p, 1), put32(p, 12);
    put_text(p, "enUS");
    // The length is in bytes of two-byte characters, including the final zero: "Display P3" has 10
    // characters and gives 22.
    put32(p, static_cast<std::uint32_t>(description.size() * 2 + 2));
    put32(p, 28);
    for (char c : description) put16(p, static_cast<std::uint8_t>(c));
    put16(p, 0);  // a trailing zero character
  } else {
    put_text(p, "desc");
    put32(p, 0);
    // This form counts single bytes and includes the closing zero, so "x" is stored with a count
    // of 2.
    put32(p, static_cast<std::uint32_t>(description.size() + 1));
    put_text(p, description);
    p.push_back(0);
  }
  return p;
}

Buf zlib(const Buf& in) {
  // compressBound gives the worst-case size for the buffer. compress then writes the real length
  // into n, and the buffer is trimmed to it.
  uLongf n = compressBound(in.size());
  Buf out(n);
  compress(out.data(), &n, in.data(), in.size());
  out.resize(n);
  return out;
}
Buf iccp(const Buf& profile) {
  Buf d;
  put_text(d, "icc");
  // The first zero ends the profile name, and the second is the compression method.
  d.insert(d.end(), {0, 0});
  return chunk("iCCP", cat({d, zlib(profile)}));
}

TEST(ImageHeaders, PngChunkRules) {
  const Buf srgb = chunk("sRGB", {0});
  const Buf cicp_pq = chunk("cICP", {9, 16, 0, 1});
  struct Case {
    std::string what;
    Buf head;
    std::optional<std::string> space;  // none: no result
    std::uint32_t depth = 8, channels = 3;
    bool alpha = false;
  };
  // Depth sits at byte 24, after 8 signature bytes, 8 for chunk length and type, and 8 for width
  // and height; the colour type follows at 25. The cut at 29 below keeps both, and the cut at 25
  // loses the colour type.
  const Buf full = png(8, 2, {});
  // The order of chunks does not settle the colour space: sRGB outranks gAMA either way round, and
  // cICP outranks an earlier iCCP. An iCCP that cannot be inflated is passed over, so gAMA
  // decides. A palette of depth 4 reports 8 because its entries hold 8-bit samples.
  const std::vector<Case> cases = {
      {"sRGB then gAMA", png(8, 2, {srgb, gama(100000)}), "sRGB"},
      {"gAMA then sRGB", png(8, 2, {gama(100000), srgb}), "sRGB"},
      {"gamma 1.0 alone", png(8, 2, {gama(100000)}), "Linear"},
      {"gamma 0.45455 alone", png(8, 2, {gama(45455)}), "sRGB"},
      {"cICP after iCCP", png(8, 2, {iccp(icc_profile("Display P3", true)), cicp_pq}), "Rec.2020 PQ"},
      {"iCCP with an mluc description", png(8, 2, {iccp(icc_profile("Display P3", true))}), "Display P3"},
      {"iCCP with a desc description", png(8, 2, {iccp(icc_profile("Adobe RGB (1998)", false))}), "Adobe RGB (1998)"},
      {"iCCP that is not zlib", png(8, 2, {chunk("iCCP", {'x', 0, 0, 1, 2, 3}), gama(100000)}), "Linear"},
      {"palette of depth 4", png(4, 3, {}), "sRGB", 8, 3, false},
      {"palette with tRNS", png(4, 3, {chunk("tRNS", {0})}), "sRGB", 8, 4, true},
      {"grey with alpha", png(16, 4, {}), "sRGB", 16, 2, true},
      {"unknown colour type", png(8, 7, {}), "sRGB", 8, 0, false},
      {"head ends inside the first chunk", Buf(full.begin(), full.begin() + 29), "sRGB"},
      {"shorter than 26 bytes", Buf(full.begin(), full.begin() + 25), std::nullopt},
      {"another chunk first", cat({Buf(full.begin(), full.begin() + 8), chunk("gAMA", zeros(13))}), std::nullopt},
      {"chunk length past the head", png(8, 2, {Buf{0xFF, 0xFF, 0xFF, 0xF0, 's', 'R', 'G', 'B', 0}}), "sRGB"},
  };
  for (const Case& c : cases) {
    auto got = png_probe(c.head);
    if (!c.space) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    expect_facts(got, {"PNG", 640, 480, c.depth, c.channels, c.alpha, *c.space}, c.what);
  }
}

// A real JPEG with APP2 segments inserted after its start marker.
Buf with_app2(const Buf& jpeg, std::initializer_list<std::pair<std::uint8_t, Buf>> chunks) {
  Buf out = {0xFF, 0xD8};
  // The sequence number comes from the caller and not from the position, so segments can be
  // inserted out of order. The total is the number of segments.
  for (const auto& [seq, bytes] : chunks) {
    Buf data;
    // The explicit length of 12 keeps the closing zero, which belongs to the identifier; building
    // the view from the literal alone would stop before it.
    put_text(data, std::string_view("ICC_PROFILE\0", 12));
    data.insert(data.end(), {seq, static_cast<std::uint8_t>(chunks.size())});
    data.insert(data.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), {0xFF, 0xE2});
    // A JPEG segment length includes its own two bytes.
    put16(out, static_cast<std::uint16_t>(data.size() + 2));
    out.insert(out.end(), data.begin(), data.end());
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(ImageHeaders, JpegProfilesAndMarkers) {
  novra::testing::ScratchDir dir;
  ASSERT_TRUE(run_tool({"convert", "-size", "40x20", "xc:red", (dir.path() / "a.jpg").string()}));
  const Buf jpeg = file_bytes(dir.path() / "a.jpg");
  const Buf p3 = icc_profile("Display P3", true);
  // The cut at 100 falls inside the 128-byte profile header, so neither piece can be read as a
  // profile by itself.
  const Buf first(p3.begin(), p3.begin() + 100), second(p3.begin() + 100, p3.end());
  // Segment 2 comes first in the file, and the sequence numbers put the pieces back in order.
  EXPECT_EQ(jpeg_probe(with_app2(jpeg, {{2, second}, {1, first}}))->colorSpace, "Display P3");
  EXPECT_EQ(jpeg_probe(with_app2(jpeg, {{1, icc_profile("Generic Gray Profile", false)}}))->colorSpace,
            "Generic Gray Profile");
  // Out of order without renumbering the profile does not read.
  EXPECT_EQ(jpeg_probe(with_app2(jpeg, {{1, second}, {2, first}}))->colorSpace, "sRGB");

  // Places a start-of-scan marker ahead of the real frame header. The reader stops at the scan, so
  // the valid header behind it is not found.
  Buf scan_first = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
  scan_first.insert(scan_first.end(), jpeg.begin() + 2, jpeg.end());
  EXPECT_FALSE(jpeg_probe(scan_first));
  EXPECT_FALSE(jpeg_probe(Buf{0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0, 0}));  // length below its own field
  EXPECT_FALSE(jpeg_probe(Buf{0xFF, 0xD8, 0xFF, 0xC0, 0, 2, 0, 0}));  // empty frame header
  EXPECT_FALSE(jpeg_probe(Buf{0xFF, 0xD8, 0xFF, 0xC0, 0, 5, 8, 0, 16}));  // height only, no width
  // The head ends inside the frame header, before the component count.
  auto cut = jpeg_probe(Buf{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC2, 0, 17, 12, 0, 16, 0, 32});
  // The extra 0xFF bytes before 0xC2 are padding and are skipped. The segment claims 17 bytes, but
  // the head ends after depth 12, height 16 and width 32, so those are kept and the channel count
  // stays unset.
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width, 32u);
  EXPECT_EQ(cut->height, 16u);
  EXPECT_EQ(cut->bitDepth, 12u);
  EXPECT_FALSE(cut->channels);
  EXPECT_EQ(cut->colorSpace, "sRGB");
}

Buf exr_attr(std::string_view name, std::string_view type, const Buf& value) {
  Buf b;
  put_text(b, name), b.push_back(0);
  put_text(b, type), b.push_back(0);
  const auto n = static_cast<std::uint32_t>(value.size());
  // EXR stores integers low byte first, so the size is written out by hand: 16 becomes 16, 0, 0,
  // 0.
  b.insert(b.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 24)});
  return cat({b, value});
}
// An entry is a zero-terminated name, a four-byte pixel type and 12 more bytes, and an empty name
// closes the list. Type 1 is a 16-bit half and type 2 a 32-bit float.
Buf chlist(std::initializer_list<std::pair<std::string_view, std::uint8_t>> channels) {
  Buf b;
  for (auto [name, type] : channels) {
    put_text(b, name), b.push_back(0);
    b.insert(b.end(), {type, 0, 0, 0});
    b = cat({b, zeros(12)});
  }
  b.push_back(0);
  return exr_attr("channels", "chlist", b);
}
Buf exr(std::initializer_list<Buf> attrs, bool terminated = true) {
  Buf b = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  for (const Buf& a : attrs) b = cat({b, a});
  // A zero byte where the next attribute name would start ends the header. Leaving it out imitates
  // a head that stops too early.
  if (terminated) b.push_back(0);
  return b;
}

TEST(ImageHeaders, ExrAttributes) {
  Buf window;
  // The window holds the first and last pixel of each axis, both included, so 0 to 1919 makes a
  // width of 1920.
  for (std::uint32_t v : {0u, 0u, 1919u, 1079u})
    window.insert(window.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0});
  const Buf dw = exr_attr("dataWindow", "box2i", window);
  auto half_bgr = exr_probe(exr({chlist({{"B", 1}, {"G", 1}, {"R", 1}}), dw}));
  expect_facts(half_bgr, {"EXR", 1920, 1080, 16, 3, false, "Linear"}, "BGR half");
  // One float channel among halves is enough to raise the reported depth to 32.
  auto with_a = exr_probe(exr({chlist({{"A", 2}, {"B", 1}, {"G", 1}, {"R", 1}}), dw}));
  expect_facts(with_a, {"EXR", 1920, 1080, 32, 4, true, "Linear"}, "A float");
  // The part after the last dot decides, so "diffuse.A" is alpha while "Alpha" is not. Neither
  // head has a data window, and a record still comes back.
  EXPECT_EQ(exr_probe(exr({chlist({{"diffuse.A", 1}, {"diffuse.R", 1}})}))->alpha, true);
  EXPECT_EQ(exr_probe(exr({chlist({{"Alpha", 1}})}))->alpha, false);

  EXPECT_FALSE(exr_probe(exr({dw}, false))) << "no end of header";
  EXPECT_FALSE(exr_probe(exr({exr_attr("dataWindow", "box2i", zeros(8))}))) << "short box";
  Buf past = exr({dw});
  // The index skips 8 bytes of magic and version, "dataWindow" with its zero (11) and "box2i" with
  // its zero (6). It lands on the low byte of the size, turning 16 into 255.
  past[8 + 11 + 6] = 0xFF;  // value size far past the head
  EXPECT_FALSE(exr_probe(past));
  // A reversed window leaves the size unset.
  Buf reversed;
  for (std::uint32_t v : {10u, 10u, 0u, 0u}) reversed.insert(reversed.end(), {static_cast<std::uint8_t>(v), 0, 0, 0});
  auto r = exr_probe(exr({exr_attr("dataWindow", "box2i", reversed)}));
  // The record survives a reversed window. Depth and channels are unset for a different reason:
  // this head has no channel list.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->width);
  EXPECT_FALSE(r->bitDepth);
  EXPECT_FALSE(r->channels);
}

TEST(ImageHeaders, RadianceResolutionLine) {
  // A blank line, which may hold spaces, must separate the header from the resolution line, while
  // the FORMAT line is optional. Width is the number beside X whichever axis comes first, so "-X
  // 512 +Y 768" is 512 wide. A plus sign before a number is accepted and a minus sign is not.
  struct Case {
    std::string text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // width, height
  } cases[] = {
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 512 +X 768\n", std::pair{768u, 512u}},
      {"#?RADIANCE\n\n-X 512 +Y 768\n", std::pair{512u, 768u}},
      {"#?RGBE\n  \n+Y +5 -X 7\n", std::pair{7u, 5u}},
      {"#?RADIANCE\n\n-Y 512 +X\n", std::nullopt},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 512 +X 768\n", std::nullopt},
      {"#?RADIANCE\n\n-Y -512 +X 768\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = hdr_probe(as_bytes(c.text));
    if (!c.size) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    expect_facts(got, {"HDR", c.size->first, c.size->second, 32, 3, false, "Linear"}, c.text);
  }
}

TEST(ImageHeaders, PsdAndTgaHeaders) {
  auto psd = [](std::uint16_t channels, std::uint16_t mode) {
    Buf b;
    put_text(b, "8BPS");
    put16(b, 1);
    b = cat({b, zeros(6)});
    // Height comes before width in a PSD header, so 30 and 40 here mean 40 wide and 30 high. The
    // header ends after 26 bytes, which makes the 25-byte copy below one byte short.
    put16(b, channels), put32(b, 30), put32(b, 40), put16(b, 16), put16(b, mode);
    return b;
  };
  // Alpha means more channels than the mode needs: CMYK needs 4, so 5 has alpha and 4 has not, and
  // for grey 2 is already one more. Mode 12 has no name of its own here and falls back to sRGB.
  struct PsdCase {
    std::uint16_t channels, mode;
    bool alpha;
    std::string space;
  } psd_cases[] = {{5, 4, true, "CMYK"}, {4, 4, false, "CMYK"}, {3, 3, false, "sRGB"}, {4, 3, true, "sRGB"},
                   {2, 1, true, "Grayscale"}, {2, 8, true, "Grayscale"}, {3, 9, false, "Lab"}, {3, 12, false, "sRGB"}};
  for (const PsdCase& c : psd_cases)
    expect_facts(psd_probe(psd(c.channels, c.mode)), {"PSD", 40, 30, 16, c.channels, c.alpha, c.space},
                 "psd mode " + std::to_string(c.mode));
  Buf short_psd = psd(3, 3);
  short_psd.resize(25);
  EXPECT_FALSE(psd_probe(short_psd));

  auto tga = [](std::uint8_t type, std::uint8_t depth, std::uint8_t descriptor) {
    Buf b = zeros(18);
    // Width and height take two bytes each, low byte first, so setting one byte is enough for 20
    // and 10.
    b[2] = type, b[12] = 20, b[14] = 10, b[16] = depth, b[17] = descriptor;
    return b;
  };
  // Alpha follows the descriptor and not the channel count: 16 bits with descriptor 1 gives 3
  // channels and alpha. Image type 4 is refused, as is a head one byte short of 18.
  struct TgaCase {
    Buf head;
    std::optional<std::uint32_t> channels;
    bool alpha = false;
  } tga_cases[] = {{tga(10, 32, 8), 4, true}, {tga(3, 8, 0), 1, false}, {tga(2, 24, 0), 3, false},
                   {tga(2, 16, 1), 3, true}, {tga(11, 8, 0), 1, false}, {tga(4, 24, 0), std::nullopt},
                   {Buf(17, 0), std::nullopt}};
  for (const TgaCase& c : tga_cases) {
    auto got = tga_probe(c.head);
    if (!c.channels) {
      EXPECT_FALSE(got);
      continue;
    }
    expect_facts(got, {"TGA", 20, 10, 8, *c.channels, c.alpha, "sRGB"}, "tga");
  }
}

TEST(ImageHeaders, IccDescriptions) {
  EXPECT_EQ(icc_description(icc_profile("  sRGB IEC61966-2.1 ", false)), "sRGB IEC61966-2.1");
  EXPECT_EQ(icc_description(icc_profile("Display P3", true)), "Display P3");
  // 131 bytes cannot hold the 128-byte header and the four-byte tag count.
  EXPECT_FALSE(icc_description(zeros(131)));
  Buf bad_offset = icc_profile("x", false);
  // Byte 139 is the low byte of the tag's offset, so 144 becomes 255, while the profile is 158
  // bytes long.
  bad_offset[139] = 0xFF;  // tag offset past the profile
  EXPECT_FALSE(icc_description(bad_offset));
  Buf other = icc_profile("x", false);
  other[144] = 'X';  // an unknown tag type
  EXPECT_FALSE(icc_description(other));
  Buf huge_count = icc_profile("Rec709", false);
  // Byte 128 is the high byte of the count, which turns 1 into 4278190081. The claim must not
  // cause a refusal while the wanted tag is within the data.
  huge_count[128] = 0xFF;  // announces billions of tags; the first is still found
  EXPECT_EQ(icc_description(huge_count), "Rec709");

  // Known names are recognised inside longer text, so "P3 D65 (PQ)" becomes "Display P3". A
  // description without a known name is returned as it is, apart from outer spaces.
  struct Case {
    std::string description, name;
  } cases[] = {{"Display P3", "Display P3"},  {"P3 D65 (PQ)", "Display P3"},      {"Adobe RGB (1998)", "Adobe RGB (1998)"},
               {"ACEScg", "ACEScg"},          {"ITU-R BT.2020", "Rec.2020"},       {"Rec. 709 2.4", "Rec.709"},
               {"sRGB built-in", "sRGB"},     {"Linear Gray", "Linear"},           {"  Generic Gray Profile ", "Generic Gray Profile"}};
  for (const Case& c : cases) EXPECT_EQ(icc_colour_name(c.description), c.name);
}

TEST(AviHeader, FileMadeByFfmpegAgreesWithFfprobe) {
  novra::testing::ScratchDir dir;
  const fs::path out = dir.path() / "clip.avi";
  ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v",
                        "mpeg4", "-vtag", "xvid", out.string()}));
  auto fd = open_file(out);
  auto got = avi_probe(fd.get());
  ASSERT_TRUE(got);
  // ffprobe examines the same file independently, so width, height and frame count are compared
  // with its answer and not with constants.
  auto oracle = ffprobe_oracle(out);
  const nlohmann::json* v = oracle_stream(oracle, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(got->format, "AVI");
  EXPECT_EQ(got->width, (*v)["width"].get<std::uint32_t>());
  EXPECT_EQ(got->height, (*v)["height"].get<std::uint32_t>());
  // ffprobe writes nb_frames as a JSON string, unlike the width and height, so it has to be parsed
  // first.
  EXPECT_EQ(got->frames, std::stoull((*v)["nb_frames"].get<std::string>()));
  EXPECT_EQ(got->fps, 25.0);
  EXPECT_DOUBLE_EQ(*got->durationSec, 2.0);
  EXPECT_EQ(got->videoCodec, "XVID");
}

TEST(AviHeader, MainHeaderFields) {
  auto avi = [](std::uint32_t us, std::uint32_t frames, std::string_view handler) {
    Buf b;
    put_text(b, "RIFF");
    b = cat({b, zeros(4)});
    put_text(b, "AVI LIST");
    // These bytes cover the list's size and type. Both stay zero, as does the RIFF size above, and
    // the reader still accepts the head.
    b = cat({b, zeros(8)});
    const std::size_t h = b.size();
    put_text(b, "avih");
    b = cat({b, zeros(52)});
    auto le = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Offsets count from the "avih" tag, whose own size field takes the next four bytes, so the
    // first field, microseconds per frame, is at h + 8. AVI integers are stored low byte first,
    // hence the lambda above.
    le(h + 8, us), le(h + 24, frames), le(h + 40, 1280), le(h + 44, 720);
    // No size field separates "strh" from "vids" here; the codec still comes from the four
    // characters after "vids".
    put_text(b, "strhvids");
    put_text(b, handler);
    return b;
  };
  // 40000 microseconds per frame is 25 frames per second, and 250 such frames last 10 seconds.
  auto got = avi_probe_bytes(avi(40000, 250, "h264"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->fps, 25.0);
  EXPECT_EQ(got->durationSec, 10.0);
  EXPECT_EQ(got->frames, 250u);
  EXPECT_EQ(got->videoCodec, "H264");
  EXPECT_EQ(got->width, 1280u);
  // 1000000 / 33367 is 29.9697, which snaps to 29.97. A frame count of 0 is taken as unknown, so
  // the duration has nothing to be derived from.
  auto ntsc = avi_probe_bytes(avi(33367, 0, "dx50"));
  EXPECT_EQ(ntsc->fps, 29.97);
  EXPECT_FALSE(ntsc->durationSec);
  EXPECT_FALSE(ntsc->frames);
  // With 0 microseconds per frame there is no rate to compute, so fps stays unset. The padding
  // space of the handler is trimmed.
  auto still = avi_probe_bytes(avi(0, 3, "DIB "));
  EXPECT_FALSE(still->fps);
  EXPECT_EQ(still->videoCodec, "DIB");
  Buf short_head = avi(40000, 250, "h264");
  // The main header starts at 24 and the width at 24 + 40, so this cut ends just before the width.
  // The rate and frame count are still there, but no record is made.
  short_head.resize(24 + 40);
  EXPECT_FALSE(avi_probe_bytes(short_head));
  Buf wave = avi(40000, 250, "h264");
  // Byte 8 begins the RIFF form type. Without "AVI " there, the rest of the head does not count.
  wave[8] = 'W';
  EXPECT_FALSE(avi_probe_bytes(wave));
}

}  // namespace
}  // namespace novra::assets::probe
