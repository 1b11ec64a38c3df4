/*
 * Thumbnails are made with asset_make_thumb from pictures that ImageMagick, OpenEXR's writer or
 * the tests themselves produce, and the stored files are decoded again with stb_image to check
 * size and pixels. A thumbnail lives in the pool under the first two characters of its hash, and
 * one that is already there is answered without looking at the source. Successful calls that share
 * a pool therefore need different hashes, unless reuse is what the test is about. Tests on the
 * Thumbs fixture are skipped when ImageMagick is missing; the plain ones run without it. The
 * resampler and the tone curve are also tested directly.
 */
#include "novra-assets/thumb.hpp"

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <array>
#include <bit>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "novra-assets/resample.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

const char* kConvert = "/usr/bin/convert";
// 64 hex digits beginning with "ab", which is why some tests below look for the folder "ab" in the
// pool.
const std::string kHash = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";

// A distinct hash per case, so that cases never reuse each other's thumbnails.
std::string fmt_hash(int i) {
  // For i = 20 the end "ab12" becomes "ab20" and the first digit becomes '4' (20 % 16), so the
  // thumbnail goes to the folder "4b". The length stays 64 and decimal digits are valid hex, so
  // the result passes the hash check.
  std::string h = kHash;
  const std::string n = std::to_string(i);
  h.replace(h.size() - n.size(), n.size(), n);
  h[0] = "0123456789abcdef"[i % 16];
  return h;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Asking for 4 channels gives RGBA whatever the file stores, with alpha 255 for a JPEG, so callers
// can index pixels in one way. A file that cannot be decoded is recorded as a test failure and
// leaves rgba empty.
Decoded decode_file(const fs::path& path) {
  Decoded d;
  int comp = 0;
  stbi_uc* p = stbi_load(path.c_str(), &d.width, &d.height, &comp, 4);
  EXPECT_NE(p, nullptr) << path;
  if (p) d.rgba.assign(p, p + static_cast<std::size_t>(d.width) * d.height * 4);
  // Reached with a null pointer after a failed load, which free accepts.
  stbi_image_free(p);
  return d;
}

// The magic is given as ints and the data is read as unsigned char, so that bytes such as 0xFF
// compare equal where plain char is signed. Data shorter than the magic does not match.
bool starts_with_bytes(const std::string& data, std::initializer_list<int> magic) {
  std::size_t i = 0;
  for (int b : magic)
    if (i >= data.size() || static_cast<unsigned char>(data[i++]) != b) return false;
  return true;
}

class Thumbs : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running at all.
  void SetUp() override {
    if (::access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick missing";
  }
  // The output path goes last, as convert expects, and its extension picks the format written.
  // Settings that must override that choice are passed in args.
  fs::path make(const std::string& name, std::vector<std::string> args) {
    const auto out = dir / name;
    args.insert(args.begin(), kConvert);
    args.push_back(out.string());
    EXPECT_EQ(testing::run_program(args).exit_code, 0) << name;
    return out;
  }
  // With the default hash, a second successful call in the same test gets the first thumbnail
  // back. Pass fmt_hash(n) to have a new one made.
  std::expected<AssetThumb, AssetError> thumb(const fs::path& source, std::string_view ext,
                                              std::uint32_t max_edge = 512, const std::string& hash = kHash) {
    return asset_make_thumb(source, ext, hash, max_edge, pool());
  }
  // No test creates this folder before its first call, so the thumbnailer has to make it along
  // with the folder below it.
  fs::path pool() const { return dir / "pool"; }
  ScratchDir dir;
};

TEST_F(Thumbs, FitsTheLongerSideAndNeverEnlarges) {
  struct Case {
    std::string size;
    std::uint32_t max_edge;
    std::uint32_t width, height;
  };
  // The longer side becomes max_edge and the other follows: 3000 * 512 / 4000 = 384. A side that
  // would round to nothing is kept at 1, as for 10000x1, and a max_edge of 0 is treated as 1.
  // 300x200 already fits and keeps its size.
  const Case cases[] = {
      {"4000x3000", 512, 512, 384}, {"3000x4000", 512, 384, 512}, {"300x200", 512, 300, 200},
      {"10000x1", 512, 512, 1},     {"640x480", 0, 1, 1},         {"513x513", 512, 512, 512},
      {"1000x3", 100, 100, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto src = make("in" + std::to_string(i) + ".png", {"-size", c.size, "gradient:red-blue"});
    // Without a new hash, the second case would be answered with the first case's thumbnail.
    const std::string hash = fmt_hash(i++);
    auto r = thumb(src, "png", c.max_edge, hash);
    ASSERT_TRUE(r.has_value()) << c.size << ": " << r.error().text;
    EXPECT_EQ(r->width, c.width) << c.size;
    EXPECT_EQ(r->height, c.height) << c.size;
    EXPECT_EQ(r->thumbRel, hash.substr(0, 2) + "/" + hash + ".jpg");
    // The reported size could be right while the stored picture is not, so the file itself is
    // measured too.
    const Decoded d = decode_file(pool() / r->thumbRel);
    EXPECT_EQ(d.width, static_cast<int>(c.width));
    EXPECT_EQ(d.height, static_cast<int>(c.height));
  }
}

TEST_F(Thumbs, OpaquePicturesBecomeJpegAndTransparentOnesPng) {
  // Colour type 6 makes the file carry an alpha channel although its pixels are opaque. The choice
  // of JPEG must therefore come from the alpha values, not from the file's format.
  const auto opaque_rgba = make("opaque.png", {"-size", "64x32", "xc:rgba(10,20,30,1)", "-define", "png:color-type=6"});
  auto r = thumb(opaque_rgba, "png", 512, fmt_hash(1));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(r->thumbRel.ends_with(".jpg"));
  EXPECT_TRUE(starts_with_bytes(testing::read_file(pool() / r->thumbRel), {0xFF, 0xD8, 0xFF}));

  // One pixel of alpha 254 is enough for a PNG, and its pixels come back exactly.
  const auto almost = make("almost.png", {"-size", "8x8", "xc:rgb(200,100,50)", "-alpha", "on", "-channel", "A", "-fx",
                                          "i==3&&j==3?254/255:1", "+channel", "-define", "png:color-type=6"});
  // The upper-case extension is deliberate: extensions are matched without regard to case.
  r = thumb(almost, "PNG", 512, fmt_hash(2));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(r->thumbRel.ends_with(".png"));
  const std::string png = testing::read_file(pool() / r->thumbRel);
  EXPECT_TRUE(starts_with_bytes(png, {0x89, 'P', 'N', 'G'}));
  const Decoded d = decode_file(pool() / r->thumbRel);
  // Byte 111 is the alpha of the pixel in column 3, row 3. The 8x8 picture is not resized, so
  // nothing blends that pixel with its neighbours.
  EXPECT_EQ(d.rgba[(3 * 8 + 3) * 4 + 3], 254);
  EXPECT_EQ(d.rgba[3], 255);
  EXPECT_EQ(d.rgba[0], 200);

  const auto tga = make("t.tga", {"-size", "30x20", "xc:rgba(0,255,0,0.5)", "-type", "TrueColorAlpha"});
  r = thumb(tga, "tga", 512, fmt_hash(3));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (AssetThumb{fmt_hash(3).substr(0, 2) + "/" + fmt_hash(3) + ".png", 30, 20}));
}

TEST_F(Thumbs, DeepAndGreySourcesBecomeEightBitRgba) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string format;
    int red, alpha;
  };
  // Expected values are the percentages taken of 255: 40 % is 102, 60 % is 153, and an alpha of
  // 0.2 is 51. The format is a prefix such as "PNG8:" that makes convert write that kind of PNG,
  // and an empty one leaves the choice to convert.
  const std::vector<Case> cases = {
      {"deep.png", {"-size", "20x10", "xc:rgba(50%,25%,100%,0.5)", "-depth", "16"}, "PNG64:", 128, 128},
      {"grey.png", {"-size", "20x10", "xc:gray(40%)", "-type", "Grayscale", "-depth", "8"}, "", 102, 255},
      {"grey-alpha.png", {"-size", "20x10", "xc:graya(60%,0.2)", "-type", "GrayscaleAlpha"}, "", 153, 51},
      {"palette.png", {"-size", "20x10", "xc:rgb(200,10,10)", "-type", "Palette"}, "PNG8:", 200, 255},
  };
  int i = 20;
  for (const auto& c : cases) {
    const auto out = dir / c.name;
    std::vector<std::string> argv = {kConvert};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(c.format + out.string());
    ASSERT_EQ(testing::run_program(argv).exit_code, 0) << c.name;
    auto r = thumb(out, "png", 512, fmt_hash(i++));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->width, 20u);
    const Decoded d = decode_file(pool() / r->thumbRel);
    // JPEG output (opaque sources) may move a value by a step or two.
    EXPECT_NEAR(d.rgba[0], c.red, c.alpha == 255 ? 3 : 1) << c.name;
    // Green is checked for the grey sources, where it must match red.
    EXPECT_NEAR(d.rgba[1], c.name.starts_with("grey") ? c.red : d.rgba[1], 3) << c.name;
    EXPECT_NEAR(d.rgba[3], c.alpha, 1) << c.name;
  }
}

TEST_F(Thumbs, JpegIsWrittenAtQuality80) {
  // The source has quality 95, so quantisation tables taken over from it would not match the ones
  // expected below.
  const auto src = make("photo.jpg", {"-size", "900x600", "plasma:fractal", "-quality", "95"});
  auto r = thumb(src, "JPEG");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->width, 512u);
  // 600 * 512 / 900 is 341.33, rounded to 341.
  EXPECT_EQ(r->height, 341u);
  // The first quantisation table is the standard luminance table (in zigzag
  // order 16, 11, 12, 14, 12, 10, 16, 14) scaled by 40 %.
  const std::string jpeg = testing::read_file(pool() / r->thumbRel);
  const std::size_t dqt = jpeg.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  // The five bytes skipped are the two of the marker, the two of the segment length, and the one
  // that holds the table's precision and number.
  const unsigned char* table = reinterpret_cast<const unsigned char*>(jpeg.data()) + dqt + 5;
  // Quality 80 gives a scale of 200 - 2 * 80 = 40 %, and an entry becomes (value * 40 + 50) / 100
  // in whole numbers: 16 gives 6, 11 gives 4, 14 gives 6.
  const int expected[] = {6, 4, 5, 6, 5, 4, 6, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], expected[i]) << i;
}

TEST(ResampleTriangle, FlatPicturesStayFlatAndEveryRatioWorks) {
  // Any ratio, down or (for the lone-pixel sides) up, keeps a flat colour
  // and the alpha channel exactly; the sizes are the ones asked for.
  for (std::uint32_t in_w : {1u, 2u, 7u, 40u, 94u, 1000u})
    for (std::uint32_t out_w : {1u, 3u, 27u, 64u}) {
      // Enlarging is tried from a width of 1 only, the one case where a side may have to grow.
      if (out_w > in_w && in_w != 1) continue;
      RgbaPicture flat{in_w, 5, std::vector<std::uint8_t>(std::size_t{in_w} * 5 * 4)};
      // The four channels hold different values, so a mix-up between them would show. An alpha of
      // 128 also shows whether colours are changed by their alpha.
      for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        flat.pixels[i] = 10, flat.pixels[i + 1] = 200, flat.pixels[i + 2] = 77, flat.pixels[i + 3] = 128;
      const RgbaPicture out = resample_triangle(flat, out_w, 2);
      ASSERT_EQ(out.pixels.size(), std::size_t{out_w} * 2 * 4);
      for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        ASSERT_EQ((std::array<int, 4>{out.pixels[i], out.pixels[i + 1], out.pixels[i + 2], out.pixels[i + 3]}),
                  (std::array<int, 4>{10, 200, 77, 128}))
            << in_w << " -> " << out_w;
    }
  // Halving averages neighbours: a black and white column pair turns grey.
  RgbaPicture stripes{4, 1, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}};
  const RgbaPicture half = resample_triangle(stripes, 2, 1);
  // The wide margin leaves room for a filter that weighs more than the two nearest columns; what
  // matters is that neither output pixel stays black or white.
  EXPECT_NEAR(half.pixels[0], 128, 40);
  EXPECT_NEAR(half.pixels[4], 128, 40);
}

TEST(Tonemap, ValuesOfTheCurve) {
  struct Case {
    float linear;
    std::uint8_t byte;
  };
  // For 1.0 the curve gives (1 / 2) ^ 0.4545 = 0.7297, times 255 is 186.1, hence 186. At 232 the
  // result is just above 254.5 and rounds up to 255. Infinity gives 0, not 255, because infinity
  // divided by infinity is not a number, and such results count as black.
  const Case cases[] = {{0.5f, 155}, {1.0f, 186},   {4.0f, 230},      {100.0f, 254}, {1000.0f, 255},
                        {0.0f, 0},   {-1.0f, 0},    {-0.0f, 0},       {232.0f, 255}, {INFINITY, 0},
                        {NAN, 0},    {-INFINITY, 0}, {1e-30f, 0}};
  for (const auto& c : cases) EXPECT_EQ(tonemap_channel(c.linear), c.byte) << c.linear;
}

TEST(Tonemap, TableAgreesWithTheDirectFormula) {
  // The curve computed step by step, as the reference for tonemap_channel. The second NaN check is
  // for infinity, which passes the first one and turns into NaN in the division.
  auto direct = [](float c) -> int {
    if (std::isnan(c) || c < 0) c = 0;
    const float g = std::pow(c / (c + 1.0f), 0.45454544f);
    const float v = g * 255.0f + 0.5f;
    if (std::isnan(v) || v < 0) return 0;
    return v > 255 ? 255 : static_cast<int>(v);
  };
  // Bit patterns of positive floats rise with their value, so this walks from 0 up to just below
  // infinity (0x7F800000) and visits every exponent. The step of 997 keeps it to about two million
  // values, and being odd it also varies the lowest bits.
  for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 997) {
    const float c = std::bit_cast<float>(bits);
    ASSERT_EQ(tonemap_channel(c), direct(c)) << c;
  }
}

TEST_F(Thumbs, HdrSourcesAreToneMapped) {
  // Linear samples straight from OpenEXR's own writer; alpha 0.5 keeps the
  // thumbnail lossless (PNG) so the bytes can be checked exactly.
  const auto exr = dir / "ramp.exr";
  {
    const float values[] = {0.5f, 1.0f, 4.0f, 100.0f, 1000.0f, -2.0f};
    Imf::Array2D<Imf::Rgba> pixels(1, 6);
    for (int x = 0; x < 6; ++x) pixels[0][x] = Imf::Rgba(values[x], values[x], values[x], 0.5f);
    // The file is complete once this writer is destroyed, so the enclosing block has to end before
    // the thumbnail is made.
    Imf::RgbaOutputFile out(exr.c_str(), 6, 1, Imf::WRITE_RGBA);
    // The strides count pixels: 1 to the next column, 6 to the next row.
    out.setFrameBuffer(&pixels[0][0], 1, 6);
    out.writePixels(1);
  }
  auto r = thumb(exr, "exr");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (AssetThumb{kHash.substr(0, 2) + "/" + kHash + ".png", 6, 1}));
  const Decoded d = decode_file(pool() / r->thumbRel);
  // The same results as in the curve's table above, with -2 clamped to 0. The picture is 6 pixels
  // wide and is not resized, so the samples do not blend.
  const int expected[] = {155, 186, 230, 254, 255, 0};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(d.rgba[x * 4], expected[x]) << x;
    // Alpha is scaled linearly: 0.5 gives 128, where the tone curve would have given 155.
    EXPECT_EQ(d.rgba[x * 4 + 3], 128) << x;
  }

  // Radiance HDR has no alpha: the thumbnail is a JPEG.
  const auto hdr = make("sky.hdr", {"-size", "700x300", "gradient:blue-white"});
  r = thumb(hdr, "hdr", 512, fmt_hash(9));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // 300 * 512 / 700 is 219.4, rounded to 219.
  EXPECT_EQ(*r, (AssetThumb{fmt_hash(9).substr(0, 2) + "/" + fmt_hash(9) + ".jpg", 512, 219}));
}

TEST_F(Thumbs, SvgIsRenderedAtTheTargetSize) {
  const auto svg = dir / "wide.svg";
  testing::write_file(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
      <rect width="100" height="50" fill="#ff0000"/></svg>)");
  // A vector picture is enlarged to max_edge, unlike the raster sources: 100x50 becomes 512x256.
  auto r = thumb(svg, "svg");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (AssetThumb{kHash.substr(0, 2) + "/" + kHash + ".jpg", 512, 256}));
  const Decoded d = decode_file(pool() / r->thumbRel);
  EXPECT_GT(d.rgba[(128 * 512 + 256) * 4], 240);  // red in the middle

  const auto clear = dir / "clear.svg";
  // The circle leaves the corners uncovered. That transparency makes the thumbnail a PNG.
  testing::write_file(clear, R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20">
      <circle cx="5" cy="10" r="4" fill="blue"/></svg>)");
  r = thumb(clear, "svg", 64, fmt_hash(4));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (AssetThumb{fmt_hash(4).substr(0, 2) + "/" + fmt_hash(4) + ".png", 32, 64}));

  // A max_edge of 0 ends at 1x1 here too, as it does for raster pictures.
  r = thumb(clear, "svg", 0, fmt_hash(5));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->width, 1u);
  EXPECT_EQ(r->height, 1u);

  const auto flat = dir / "flat.svg";
  testing::write_file(flat, R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)");
  EXPECT_EQ(thumb(flat, "svg", 512, fmt_hash(6)).error().text, "make_thumb: svg has a zero-sized viewport");
  // The path and the hash can be used again because the refused call before stored no thumbnail.
  testing::write_file(flat, "<svg");
  EXPECT_TRUE(thumb(flat, "svg", 512, fmt_hash(6)).error().text.starts_with("make_thumb: svg parse: "));
}

TEST_F(Thumbs, PsdCompositeIsUsed) {
  const auto psd = make("layered.psd", {"-size", "1024x256", "gradient:yellow-green"});
  auto r = thumb(psd, "psd");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (AssetThumb{kHash.substr(0, 2) + "/" + kHash + ".jpg", 512, 128}));
  // The new hash is needed to see the effect of max_edge 0, since the first one would return the
  // stored 512-pixel thumbnail.
  EXPECT_EQ(thumb(psd, "psd", 0, fmt_hash(1)).value().width, 1u);
}

// Builds a minimal PSD with three channels of 8 bits. Without image data it ends after its empty
// sections, which stands for a document saved without a flattened picture.
std::string psd_with(std::uint32_t h, std::uint32_t w, bool with_image_data) {
  std::string s = "8BPS";
  // The explicit length is required: the string begins with a NUL byte and would otherwise come
  // out empty.
  s += std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 10);
  // Height is written before width, both with the highest byte first.
  for (std::uint32_t v : {h, w})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  s += std::string("\x00\x08\x00\x03", 4);
  s += std::string(12, '\0');  // three empty sections
  // Two zero bytes mark the data as uncompressed. The channels follow one after another, and since
  // they hold the same value the picture is an even grey.
  if (with_image_data) s += std::string("\x00\x00", 2) + std::string(std::size_t{w} * h * 3, '\x7f');
  return s;
}

TEST(ThumbPsd, RefusedDocumentsTable) {
  ScratchDir dir;
  struct Case {
    std::string content;
    std::string error;
  };
  // The 20000 x 20000 document has the compression field but no pixels after it, so the size error
  // shows that the check comes before the data is read. Zero dimensions are tried for each side on
  // its own.
  const Case cases[] = {
      {psd_with(0, 10, true), "make_thumb: psd has zero dimensions"},
      {psd_with(10, 0, true), "make_thumb: psd has zero dimensions"},
      {psd_with(4, 4, false), "make_thumb: psd has no flattened composite (saved without Maximize Compatibility?)"},
      // 20000 x 20000 x 4 bytes is over the decode budget: refused before decoding.
      {psd_with(20000, 20000, false) + std::string(2, '\0'),
       "make_thumb: decode: picture of 20000 x 20000 would decode to 1600000000 bytes, over the 536870912-byte limit"},
      {std::string("8BPS\x00\x02", 6) + std::string(40, '\0'), "make_thumb: psd parse: unsupported version 2"},
      {"not a psd at all, but long enough to have a header", "make_thumb: psd parse: not a PSD (bad signature)"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("p" + std::to_string(i++) + ".psd");
    testing::write_file(path, c.content);
    // The cases can share a hash because a refusal stores nothing. If one did leave a thumbnail,
    // the next call would succeed and the check below would fail.
    auto r = asset_make_thumb(path, "psd", kHash, 512, dir / "pool");
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error().text, c.error);
  }
  // A well-formed raw composite decodes.
  testing::write_file(dir / "ok.psd", psd_with(4, 6, true));
  // The helper takes height first, so a width of 6 also shows that the two sides are not swapped.
  EXPECT_EQ(asset_make_thumb(dir / "ok.psd", "psd", kHash, 512, dir / "pool").value().width, 6u);
  EXPECT_TRUE(fs::is_empty(dir / "pool" / "ab") || fs::exists(dir / "pool" / "ab" / (kHash + ".jpg")));
}

TEST(ThumbRaster, OversizedPicturesAreRefusedBeforeDecoding) {
  ScratchDir dir;
  // A PNG header of 12000 x 12000 RGBA: 576 MB decoded, refused from its header.
  std::string png = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  for (std::uint32_t v : {12000u, 12000u})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(v >> shift));
  // The rest of the header: 8 bits per channel, RGBA, and zeros up to its end, including the place
  // of the checksum. No picture data follows, so an attempt to decode would fail with a different
  // message.
  png += std::string("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  testing::write_file(dir / "huge.png", png);
  auto r = asset_make_thumb(dir / "huge.png", "png", kHash, 512, dir / "pool");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text.starts_with("make_thumb: decode: ")) << r.error().text;
  // The limit is 536870912 bytes (512 MiB), and 12000 * 12000 * 4 is 576000000.
  EXPECT_NE(r.error().text.find("536870912"), std::string::npos) << r.error().text;
}

// OpenEXR's own writer closed before any pixel was written: a 6000 x 6000
// window (432 MB decoded, within the budget) in a file of a few kilobytes,
// which no compression could fill. It is refused from its header and size.
TEST(ThumbRaster, ASmallExrDeclaringAHugeWindowIsRefusedBeforeDecoding) {
  ScratchDir dir;
  const auto exr = dir / "window.exr";
  { Imf::RgbaOutputFile out(exr.c_str(), 6000, 6000, Imf::WRITE_RGB, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                            Imf::ZIP_COMPRESSION); }
  // The test depends on the file being tiny beside its window, so this is checked before the
  // refusal is.
  ASSERT_LT(fs::file_size(exr), 8192u);
  auto r = asset_make_thumb(exr, "exr", kHash, 512, dir / "pool");
  ASSERT_FALSE(r.has_value());
  // The size is 6000 * 6000 * 12 bytes, as a pixel is decoded to 12 bytes. That is under the fixed
  // limit, so the refusal has to come from comparing it with the file's size.
  EXPECT_EQ(r.error().text, fmt::format("make_thumb: decode: picture of 6000 x 6000 would decode to 432000000 bytes, "
                                        "more than a file of {} bytes can hold",
                                        fs::file_size(exr)));
}

// A damaged header, as fuzzing made it: OpenEXR's two readers read it
// apart. The one that reads header facts sets its odd window attribute aside
// for a 64 x 64 default; the one that reads the pixels takes a window of
// 16711700 x 2305 from it and would size a line buffer per thread from that
// (90 GB in all) before finding the file ends. It is refused from that
// window too.
TEST(ThumbRaster, AnExrWhoseReadersDisagreeOnItsWindowIsRefusedByTheLargerOne) {
  ScratchDir dir;
  const auto exr = dir / "apart.exr";
  const std::uint8_t bytes[] = {
    0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00, 0x63, 0x68, 0x61, 0x6e, 0x6e, 0x65, 0x6c, 0x73,
    0x00, 0x63, 0x68, 0x6c, 0x69, 0x73, 0x74, 0x00, 0x37, 0x00, 0x00, 0x00, 0x42, 0x24, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x47,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0xd2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x63, 0x6f, 0x6d, 0x70, 0x49, 0x48, 0x44, 0x52, 0x69, 0x6f, 0x6e, 0x00,
    0x63, 0x6f, 0x6d, 0x70, 0x72, 0x65, 0x73, 0x73, 0x69, 0x6f, 0x6e, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x64, 0x61, 0x74, 0x61, 0x57, 0x69, 0x6e, 0x64, 0x6f, 0x77, 0x00, 0x62, 0x6f, 0x78, 0x32,
    0x69, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00,
    0xff, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x64, 0x69, 0x73, 0x70, 0x6c, 0x61, 0x79, 0x57, 0x69,
    0x6e, 0x64, 0x6f, 0x77, 0xfe, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x3c, 0x00, 0x3c, 0x00, 0x3c, 0x00, 0x3c, 0x00, 0x3c, 0x1c,
    0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c,
    0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c, 0x26, 0x1c, 0x3b, 0x1c, 0x3b, 0x1c,
    0x3b, 0x1c, 0x3b, 0x1c, 0x4a, 0x3b, 0x46, 0x69};
  // The length is passed explicitly because the data contains NUL bytes.
  testing::write_file(exr, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // 16711700 * 2305 pixels at 12 bytes each make the 462245622000 bytes in the message.
  const std::string refusal = "make_thumb: decode: picture of 16711700 x 2305 would decode to 462245622000 bytes, "
                              "over the 536870912-byte limit";
  auto from_file = asset_make_thumb(exr, "exr", kHash, 64, dir / "pool");
  ASSERT_FALSE(from_file.has_value());
  EXPECT_EQ(from_file.error().text, refusal);
  // Read from memory, the same.
  auto from_bytes = asset_make_thumb(exr, std::span<const std::uint8_t>(bytes, sizeof bytes), "exr", kHash, 64, dir / "pool");
  // The overload that takes the bytes uses the same hash and pool, which works because the refusal
  // above left nothing to be reused.
  ASSERT_FALSE(from_bytes.has_value());
  EXPECT_EQ(from_bytes.error().text, refusal);
}

// A header line that begins with a NUL byte ends the header for the decoder;
// the pixel data after the resolution line then stops inside a scanline.
TEST(ThumbRaster, AnHdrWhoseHeaderEndsAtANulLineAndWhoseDataStopsInAScanlineIsRefused) {
  ScratchDir dir;
  const auto hdr = dir / "cut.hdr";
  // The lengths are spelled out because of the NUL bytes: without the 50, the string would end
  // after the FORMAT line, at 34 characters.
  testing::write_file(hdr, std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\0\0\x01\n-Y 10 +X 20\n", 50) +
                               std::string("\x02\x02\x00\x14\x94\x80\x94", 7));
  auto r = asset_make_thumb(hdr, "hdr", kHash, 64, dir / "pool");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "make_thumb: decode: truncated HDR pixel data");
}

TEST_F(Thumbs, RefusalsAndErrorsTable) {
  const auto png = make("p.png", {"-size", "8x8", "xc:white"});
  struct Case {
    std::string ext;
    std::string hash;
    std::string error;
  };
  // The table also fixes the order of the checks. "GLTF" comes with the invalid hash "zz" and
  // still gets the model message, so models are refused before the hash is looked at. The
  // extension appears in lower case in the messages, however it was given. The bad hashes are one
  // that is too short, one with a 'g', and one with a prefix whose colon is not hex.
  const Case cases[] = {
      {"Fbx", kHash, "make_thumb: no native thumbnailer for model ext 'fbx' \u2014 3D thumbs come from the UI bake-back"},
      {"GLTF", "zz", "make_thumb: no native thumbnailer for model ext 'gltf' \u2014 3D thumbs come from the UI bake-back"},
      {"png", "a", "make_thumb: asset_hash_hex must be bare ascii hex (>= 2 chars)"},
      {"png", "abg0", "make_thumb: asset_hash_hex must be bare ascii hex (>= 2 chars)"},
      {"png", "blake3:" + kHash, "make_thumb: asset_hash_hex must be bare ascii hex (>= 2 chars)"},
      {"gif", kHash, "make_thumb: unsupported extension 'gif'"},
      {"WEBP", kHash, "make_thumb: unsupported extension 'webp'"},
      {"", kHash, "make_thumb: unsupported extension ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_make_thumb(png, c.ext, c.hash, 512, pool()).error().text, c.error);
  // The source is a valid PNG, so this error shows that the decoder is picked by the extension
  // given and not by the file's content.
  EXPECT_TRUE(asset_make_thumb(png, "jpg", kHash, 512, pool()).error().text.starts_with("make_thumb: decode: "));
  EXPECT_TRUE(asset_make_thumb(dir / "missing.png", "png", kHash, 512, pool()).error().text.starts_with("make_thumb: open: "));
  // No failure leaves a thumbnail behind.
  EXPECT_FALSE(fs::exists(pool() / "ab" / (kHash + ".jpg")));
  EXPECT_FALSE(fs::exists(pool() / "ab" / (kHash + ".png")));

  // An upper-case hash is used as given.
  auto r = asset_make_thumb(png, "png", "ABCDEF", 512, pool());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Both the folder and the file name keep the upper case.
  EXPECT_EQ(r->thumbRel, "AB/ABCDEF.jpg");
  EXPECT_TRUE(fs::exists(pool() / "AB" / "ABCDEF.jpg"));
}

TEST_F(Thumbs, ExistingThumbnailIsAnsweredAsItIs) {
  const auto big = make("big.png", {"-size", "1000x500", "gradient:"});
  const AssetThumb first = thumb(big, "png").value();
  EXPECT_EQ(first, (AssetThumb{kHash.substr(0, 2) + "/" + kHash + ".jpg", 512, 256}));
  // Another max_edge, another source, even an unsupported extension: the stored one is answered.
  EXPECT_EQ(thumb(big, "png", 64).value(), first);
  // Neither the missing source nor the unsupported extension is noticed, because the pool is
  // searched before either is examined.
  EXPECT_EQ(thumb(dir / "missing.gif", "gif").value(), first);
  // A model is refused before the pool is looked at.
  EXPECT_TRUE(thumb(big, "obj").error().text.starts_with("make_thumb: no native thumbnailer"));

  // With both a JPEG and a PNG under the hash, the JPEG wins.
  const auto transparent = make("t.png", {"-size", "40x10", "xc:none"});
  ASSERT_TRUE(thumb(transparent, "png", 512, fmt_hash(7)).has_value());
  const fs::path shard = pool() / fmt_hash(7).substr(0, 2);
  // Puts a JPEG of 512x256 beside the PNG of the 40x10 picture, so that the answer tells which of
  // the two was read.
  fs::copy_file(pool() / first.thumbRel, shard / (fmt_hash(7) + ".jpg"));
  // The size in the answer is that of the stored JPEG, not one worked out from the source.
  EXPECT_EQ(thumb(transparent, "png", 512, fmt_hash(7)).value(),
            (AssetThumb{fmt_hash(7).substr(0, 2) + "/" + fmt_hash(7) + ".jpg", 512, 256}));
}

TEST_F(Thumbs, DamagedThumbnailIsRebuilt) {
  const auto src = make("src.png", {"-size", "600x300", "gradient:red-blue"});
  const AssetThumb made = thumb(src, "png").value();
  const fs::path stored = pool() / made.thumbRel;
  const std::string good = testing::read_file(stored);

  // The half file is the hardest of these to notice: its header is whole and still gives the right
  // size, so reading the header alone would accept it. The last one keeps the length and loses the
  // content, so a check of the file size would accept it.
  const std::string damages[] = {"", "garbage that is not a picture", good.substr(0, good.size() / 2),
                                 std::string(good.size(), '\0')};
  for (const auto& damaged : damages) {
    testing::write_file(stored, damaged);
    auto r = thumb(src, "png", 512);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, made);
    // The answer could be right while the damaged file stays in place, so the stored file is
    // decoded again.
    EXPECT_EQ(decode_file(stored).width, 512);
  }
  // A damaged PNG thumbnail gives way to a rebuilt one in the source's format.
  fs::remove(stored);
  // The JPEG was removed first because it would win over the PNG, and the damaged one would not be
  // looked at.
  testing::write_file(pool() / (kHash.substr(0, 2) + "/" + kHash + ".png"), "\x89PNG broken");
  EXPECT_EQ(thumb(src, "png").value(), made);
  // A broken PNG left behind would be found again as soon as the JPEG was gone.
  EXPECT_FALSE(fs::exists(pool() / (kHash.substr(0, 2) + "/" + kHash + ".png")));
}

TEST_F(Thumbs, ConcurrentCallsLeaveOneValidFile) {
  const auto src = make("c.jpg", {"-size", "2000x1500", "plasma:fractal"});
  for (int round = 0; round < 4; ++round) {
    // Each round needs a hash with no thumbnail yet, or its threads would just read the one from
    // the round before.
    const std::string hash = fmt_hash(100 + round);
    // Sized before the threads start and not resized afterwards, so the references they hold stay
    // valid. Each thread writes to its own slot, and the slots are read after the joins, so no
    // lock is needed.
    std::vector<std::expected<AssetThumb, AssetError>> results(4);
    std::vector<std::thread> threads;
    for (auto& slot : results) threads.emplace_back([&, hash] { slot = thumb(src, "jpg", 512, hash); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(*r, (AssetThumb{hash.substr(0, 2) + "/" + hash + ".jpg", 512, 384}));
    }
    std::vector<std::string> names;
    // Matches names that contain the hash anywhere, so a temporary file named after it and left
    // behind would be listed as well.
    for (const auto& e : fs::directory_iterator(pool() / hash.substr(0, 2)))
      if (e.path().filename().string().find(hash) != std::string::npos) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{hash + ".jpg"});
    EXPECT_EQ(decode_file(pool() / results[0]->thumbRel).width, 512);
  }
}

}  // namespace
}  // namespace novra::assets
