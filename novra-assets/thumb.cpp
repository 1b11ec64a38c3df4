/*
 * Turns an asset into a small JPEG or PNG stored in a pool directory under the asset's hash.
 * make_thumb first looks for a thumbnail already in the pool and returns it without opening the
 * asset; otherwise the extension picks a decoder, and the result passes as 8-bit RGBA through
 * fitting, resampling, encoding and the pool write. Failures travel back as AssetError values,
 * mostly with a prefix naming the step. The decoding steps share AssetInput, which carries a path
 * and optionally the bytes already in memory, so the public functions at the end are thin wrappers
 * that differ in how they fill it.
 */
#include "novra-assets/thumb.hpp"

#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "novra-assets/exr_codec.hpp"
#include "novra-assets/extensions.hpp"
#include "novra-assets/file_bytes.hpp"
#include "novra-assets/image_encode.hpp"
#include "novra-assets/jpeg_codec.hpp"
#include "novra-assets/pool.hpp"
#include "novra-assets/resample.hpp"
#include "novra-assets/stb_codecs.hpp"
#include "novra-assets/svg_document.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets {

namespace fs = std::filesystem;

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// The minimum of two characters is what lets make_thumb cut a two-character shard name from the
// hash. Allowing hex digits only also keeps separators and dots out of the file name, so the path
// stays inside the pool directory. Upper case passes and is not folded, so "AB12" and "ab12" give
// different names.
bool is_hex(std::string_view text) {
  if (text.size() < 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::uint32_t round_clamped(double v) {
  const double r = std::round(v);
  // Written as a negated comparison so that NaN also ends up as 0. Together with the next check it
  // keeps the cast in range, since converting an out-of-range double to an integer is undefined.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}

// The last bytes an encoder writes: a file that lacks them was cut short.
bool has_complete_ending(std::FILE* file, bool jpeg) {
  static constexpr std::uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  static constexpr std::uint8_t kJpegEnd[2] = {0xFF, 0xD9};
  const std::size_t n = jpeg ? 2 : 12;
  std::uint8_t tail[12];
  // Seeking to before the start of the file fails, so a file shorter than the ending counts as
  // incomplete. Bytes appended after a proper ending make the comparison fail as well.
  if (std::fseek(file, -static_cast<long>(n), SEEK_END) != 0) return false;
  if (std::fread(tail, 1, n, file) != n) return false;
  return std::memcmp(tail, jpeg ? kJpegEnd : kPngEnd, n) == 0;
}

enum class Existing { absent, usable, damaged };

// size holds real dimensions only when state is usable.
struct ExistingThumb {
  Existing state = Existing::absent;
  PixelSize size;
};

// Sorts a pool file into absent, usable or damaged by reading its header and its last bytes,
// without decoding the pixels. A file that exists but cannot be opened is an error, not damage, so
// make_thumb stops instead of deleting it.
std::expected<ExistingThumb, AssetError> look_at_existing(const fs::path& candidate, bool jpeg) {
  struct stat info {};
  // Any lstat failure counts as absent. lstat looks at the link itself, so a dangling symbolic
  // link gets past this line and is reported by the fopen below.
  if (::lstat(candidate.c_str(), &info) != 0) return ExistingThumb{};
  FilePtr file(std::fopen(candidate.c_str(), "rbe"), std::fclose);
  if (!file) return std::unexpected(AssetError{"make_thumb: pool open: " + errno_text(errno)});
  auto size = jpeg ? jpeg_header_size(file.get()) : stb_header_size(file.get(), StbFormat::png);
  // A file that is there but unreadable as a picture (cut short, zeroed,
  // overwritten) would otherwise fail every later call for this asset.
  if (!size || size->width == 0 || size->height == 0 || !has_complete_ending(file.get(), jpeg))
    return ExistingThumb{Existing::damaged, {}};
  return ExistingThumb{Existing::usable, *size};
}

// Takes over the 8-bit RGBA buffer without copying it; other input is converted from the 16-bit
// samples.
RgbaPicture to_working_picture(RasterPicture&& picture) {
  RgbaPicture out;
  out.width = picture.width;
  out.height = picture.height;
  if (picture.sample == SampleType::u8 && picture.channels == 4) {
    out.pixels = std::move(picture.u8);
    return out;
  }
  // Decoders hand 16-bit pictures over as RGBA already; scale to 8 bits with rounding.
  out.pixels.resize(picture.u16.size());
  // Adding 32767, half the divisor, rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives
  // 65662 / 65535 = 1, and 65535 gives 255. The largest intermediate value, 16744192, fits easily
  // in 32 bits.
  for (std::size_t i = 0; i < picture.u16.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>((std::uint32_t{picture.u16[i]} * 255 + 32767) / 65535);
  return out;
}

// The thumbnail's size for a source of the given size.
PixelSize fitted_size(PixelSize source, std::uint32_t max_edge) {
  const std::uint32_t m = std::max(source.width, source.height);
  // Small pictures are never enlarged.
  if (m <= max_edge) return source;
  const double s = static_cast<double>(max_edge) / m;
  // With max_edge 256, 4000 x 3000 has s = 0.064 and becomes 256 x 192. For 10000 x 10 the height
  // comes to 0.256 and rounds to 0, so the minimum of 1 keeps a very thin picture from losing a
  // side.
  return {std::max<std::uint32_t>(1, round_clamped(source.width * s)),
          std::max<std::uint32_t>(1, round_clamped(source.height * s))};
}

// Takes the picture by value so that one already at the right size is handed back without a copy.
RgbaPicture resample(RgbaPicture picture, PixelSize size) {
  if (size.width == picture.width && size.height == picture.height) return picture;
  return resample_triangle(picture, size.width, size.height);
}

// Looks at every fourth byte, the alpha, and stops at the first one below 255.
bool fully_opaque(const RgbaPicture& picture) {
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
    if (picture.pixels[i] != 255) return false;
  return true;
}

// Returns the offset just past the three sections, or SIZE_MAX when a length runs beyond the file.
// The caller must have checked that there are at least 26 bytes, or the first subtraction would
// wrap. Three empty sections give 26 + 3 * 4 = 38.
std::size_t psd_image_data_offset(std::span<const std::uint8_t> bytes) {
  // Header, then three sections each led by its 32-bit length: colour-mode
  // data, image resources, layer and mask information; the composite follows.
  std::size_t at = 26;
  for (int section = 0; section < 3; ++section) {
    if (bytes.size() - at < 4) return SIZE_MAX;
    const std::uint64_t len = std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 |
                              std::uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
    at += 4;
    // Comparing with the bytes that remain, instead of adding first, cannot overflow and keeps at
    // within the file, which the subtraction in the next round relies on.
    if (len > bytes.size() - at) return SIZE_MAX;
    at += static_cast<std::size_t>(len);
  }
  return at;
}

}  // namespace

namespace {

// JPEG sources are decoded straight at a reduced DCT scale when they are
// much larger than the thumbnail: at least twice its longer side is kept, so
// the triangle filter still has the detail to work from.
std::expected<RgbaPicture, AssetError> decode_jpeg_for_thumb(const AssetInput& in, std::uint32_t max_edge,
                                                             PixelSize& source) {
  StdioFile file = open_input(in);
  if (!file) return std::unexpected(AssetError{"make_thumb: open: " + errno_text(errno)});
  // The buffer can only be set before the first read from the stream. Input from memory skips
  // this.
  if (in.bytes == nullptr) std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  // For max_edge 256 the decoder is asked to keep at least 512. Above half the 32-bit range
  // doubling would overflow, so 0 is passed, as raster_from does; a max_edge of 0 becomes 1 so
  // that it is not mistaken for that value.
  const std::uint32_t at_least = max_edge > UINT32_MAX / 2 ? 0 : std::max<std::uint32_t>(2 * max_edge, 1);
  auto decoded = jpeg_decode(file.get(), at_least);
  if (!decoded) return std::unexpected(AssetError{"make_thumb: decode: " + decoded.error().text});
  // Set only on success. The caller fits the thumbnail to this size, not to that of the reduced
  // picture.
  source = decoded->source;
  return std::move(decoded->picture);
}

// Decodes without fitting or tone mapping, and puts the same prefixes on open and decode errors
// for every decoder. make_thumb sends its JPEG sources through decode_jpeg_for_thumb instead, so
// the jpeg case here serves decode_raster.
std::expected<RasterPicture, AssetError> raster_from(const AssetInput& in, RasterDecoder decoder) {
  StdioFile file = open_input(in);
  if (!file) return std::unexpected(AssetError{"make_thumb: open: " + errno_text(errno)});
  if (in.bytes == nullptr) std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  std::expected<RasterPicture, AssetError> picture;
  switch (decoder) {
    case RasterDecoder::png: picture = stb_decode_file(file.get(), StbFormat::png); break;
    case RasterDecoder::jpeg: {
      auto decoded = jpeg_decode(file.get(), 0);
      if (!decoded) {
        picture = std::unexpected(decoded.error());
        break;
      }
      RasterPicture raster;
      raster.width = decoded->picture.width;
      raster.height = decoded->picture.height;
      raster.channels = 4;
      raster.u8 = std::move(decoded->picture.pixels);
      picture = std::move(raster);
      break;
    }
    case RasterDecoder::tga: picture = stb_decode_file(file.get(), StbFormat::tga); break;
    case RasterDecoder::radiance_hdr: picture = stb_decode_file(file.get(), StbFormat::hdr); break;
    case RasterDecoder::openexr:
      // The EXR decoder takes the path or the bytes, not a stream, so the file is closed first.
      // Having opened it still means a missing file is reported as an open error, as for the other
      // formats.
      file.reset();
      picture = in.bytes != nullptr ? exr_decode(in.path, *in.bytes) : exr_decode(in.path);
      break;
  }
  if (!picture) return std::unexpected(AssetError{"make_thumb: decode: " + picture.error().text});
  return picture;
}

// Renders directly at thumbnail size instead of shrinking a larger picture. Unlike fitted_size
// this also scales up: a 24 x 24 drawing with max_edge 256 comes out at 256 x 256.
std::expected<RgbaPicture, AssetError> svg_picture(const AssetInput& in, std::uint32_t max_edge) {
  std::vector<std::uint8_t> storage;
  auto data = input_bytes(in, storage);
  if (!data) return std::unexpected(AssetError{"make_thumb: open: " + data.error().message()});
  system_font_db();
  auto doc = SvgDocument::parse(*data);
  if (!doc) return std::unexpected(AssetError{"make_thumb: svg parse: " + doc.error().text});
  const SvgSize size = doc->size();
  const float m = std::fmax(size.width, size.height);
  // The negated test also rejects a NaN size, which would otherwise spoil the scale computed from
  // it.
  if (!(m > 0.0f)) return std::unexpected(AssetError{"make_thumb: svg has a zero-sized viewport"});
  const float s = static_cast<float>(max_edge) / m;
  std::uint32_t w = round_clamped(std::round(size.width * s));
  std::uint32_t h = round_clamped(std::round(size.height * s));
  if (w > 536870911) return std::unexpected(AssetError{"make_thumb: svg pixmap allocation failed"});
  // A 1000 x 1 drawing at max_edge 256 has a height of 0.256, which rounds to 0; each side is kept
  // at one pixel or more.
  w = std::max<std::uint32_t>(w, 1);
  h = std::max<std::uint32_t>(h, 1);
  auto picture = doc->render(w, h, s);
  if (!picture) return std::unexpected(AssetError{"make_thumb: " + picture.error().text});
  return picture;
}

// Reads the flattened picture stored at the end of a PSD. The header and section lengths are
// checked before the decoder runs, and what it returns is compared with the header afterwards.
std::expected<RgbaPicture, AssetError> psd_composite(const AssetInput& in) {
  std::vector<std::uint8_t> storage;
  auto data = input_bytes(in, storage);
  if (!data) return std::unexpected(AssetError{"make_thumb: open: " + data.error().message()});
  const std::span<const std::uint8_t> bytes = *data;
  // The fixed header offsets read below, and psd_image_data_offset, depend on these 26 bytes being
  // there.
  if (bytes.size() < 26) return std::unexpected(AssetError{"make_thumb: psd parse: file shorter than its header"});
  if (std::memcmp(bytes.data(), "8BPS", 4) != 0)
    return std::unexpected(AssetError{"make_thumb: psd parse: not a PSD (bad signature)"});
  const unsigned version = bytes[4] << 8 | bytes[5];
  if (version != 1) return std::unexpected(AssetError{fmt::format("make_thumb: psd parse: unsupported version {}", version)});
  // PSD numbers are big-endian, and the height comes before the width.
  const std::uint32_t height = std::uint32_t{bytes[14]} << 24 | std::uint32_t{bytes[15]} << 16 |
                               std::uint32_t{bytes[16]} << 8 | bytes[17];
  const std::uint32_t width = std::uint32_t{bytes[18]} << 24 | std::uint32_t{bytes[19]} << 16 |
                              std::uint32_t{bytes[20]} << 8 | bytes[21];
  if (width == 0 || height == 0) return std::unexpected(AssetError{"make_thumb: psd has zero dimensions"});
  const std::size_t image_data = psd_image_data_offset(bytes);
  if (image_data == SIZE_MAX)
    return std::unexpected(AssetError{"make_thumb: psd parse: truncated section lengths"});
  // The composite opens with a two-byte compression code, which is read further down.
  if (bytes.size() - image_data < 2)
    return std::unexpected(
        AssetError{"make_thumb: psd has no flattened composite (saved without Maximize Compatibility?)"});
  // Width x height x 4 must stay within the decode budget of every format.
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (need > kMaxDecodedBytes)
    return std::unexpected(AssetError{fmt::format("make_thumb: decode: picture of {} x {} would decode to {} bytes, over the "
                                                  "{}-byte limit",
                                                  width, height, need, kMaxDecodedBytes)});
  // A composite claimed by the header but missing from the file would be
  // "decoded" from nothing, one pixel at a time: a tiny file could cost
  // minutes. Each row needs its share of data whatever the compression.
  const std::uint64_t channels = std::uint64_t{bytes[12]} << 8 | bytes[13];
  const std::uint64_t depth = std::uint64_t{bytes[22]} << 8 | bytes[23];
  const std::uint64_t compression = std::uint64_t{bytes[image_data]} << 8 | bytes[image_data + 1];
  const std::uint64_t available = bytes.size() - image_data - 2;
  // Only the first four channels count towards the pixel data needed; further ones need not be
  // complete.
  const std::uint64_t read_channels = std::min<std::uint64_t>(channels, 4);
  std::uint64_t needed = 0;
  // Uncompressed data: 100 x 50 with 3 channels at 8 bits needs 3 * 100 * 50 * 1 = 15000 bytes.
  // Depths below 8 would divide to 0, so at least one byte per sample is counted.
  if (compression == 0) needed = read_channels * width * height * std::max<std::uint64_t>(depth / 8, 1);
  // Run-length data: a two-byte length per row for every channel, then at least two bytes per 128
  // pixels, the best a run can do. At 300 x 50 with 3 channels that is 300 + 3 * 50 * 2 * 3 = 1200
  // bytes. Other compression codes leave needed at 0 and are left to the decoder.
  if (compression == 1) needed = channels * height * 2 + read_channels * height * 2 * ((width + 127) / 128);
  if (channels == 0 || needed > available)
    return std::unexpected(
        AssetError{"make_thumb: psd has no flattened composite (saved without Maximize Compatibility?)"});
  auto picture = stb_decode_psd_composite(bytes);
  if (!picture) return std::unexpected(AssetError{"make_thumb: psd parse: " + picture.error().text});
  // Later steps index the pixels by width and height, so a buffer that disagrees with the header
  // is refused here.
  if (picture->width != width || picture->height != height ||
      picture->pixels.size() != std::size_t{width} * height * 4)
    return std::unexpected(
        AssetError{"make_thumb: psd has no flattened composite (saved without Maximize Compatibility?)"});
  return picture;
}

// Runs the whole path from lookup to pool write. The stored name holds only the hash and the
// format, so an existing thumbnail is returned with its own dimensions even if it was made with
// another max_edge. The lookup also comes before the check for unsupported extensions; only model
// extensions are turned away earlier.
std::expected<AssetThumb, AssetError> make_thumb(const AssetInput& in, std::string_view ext,
                                                 std::string_view asset_hash_hex, std::uint32_t max_edge,
                                                 const fs::path& pool_dir) {
  const std::string e = ascii_lower(ext);
  if (e == "gltf" || e == "glb" || e == "obj" || e == "fbx" || e == "stl")
    return std::unexpected(AssetError{fmt::format(
        "make_thumb: no native thumbnailer for model ext '{}' \u2014 3D thumbs come from the UI bake-back", e)});
  if (!is_hex(asset_hash_hex))
    return std::unexpected(AssetError{"make_thumb: asset_hash_hex must be bare ascii hex (>= 2 chars)"});

  // A hash starting "ab12" is stored in the folder "ab" under its full name, and the returned path
  // is relative to the pool, as in "ab/ab12....jpg".
  const std::string shard_name(asset_hash_hex.substr(0, 2));
  const fs::path shard = pool_dir / shard_name;
  const std::string hash(asset_hash_hex);

  bool repair = false;
  // Both formats are tried because the choice between them depends on the pixels, unknown until
  // decoding. JPEG wins if both are usable, and a damaged JPEG does not stop a usable PNG from
  // being returned.
  for (const bool jpeg : {true, false}) {
    const std::string name = hash + (jpeg ? ".jpg" : ".png");
    auto existing = TRY(look_at_existing(shard / name, jpeg));
    if (existing.state == Existing::usable)
      return AssetThumb{shard_name + "/" + name, existing.size.width, existing.size.height};
    if (existing.state == Existing::damaged) {
      // Removing it lets the rebuilt thumbnail take either format; a
      // concurrent rebuild may have replaced it meanwhile, which is harmless.
      ::unlink((shard / name).c_str());
      repair = true;
    }
  }

  std::expected<RgbaPicture, AssetError> picture;
  // Zero width marks the source size as not set; only the JPEG branch fills it in.
  PixelSize source{};
  // TRY returns from this lambda, not from make_thumb, so a decode failure lands in picture and is
  // handled once, after the chain.
  auto from_raster = [&](RasterDecoder decoder, bool hdr) -> std::expected<RgbaPicture, AssetError> {
    auto raster = TRY(raster_from(in, decoder));
    if (hdr) return tonemap_hdr(raster);
    return to_working_picture(std::move(raster));
  };
  if (e == "png") picture = from_raster(RasterDecoder::png, false);
  else if (e == "jpg" || e == "jpeg") picture = decode_jpeg_for_thumb(in, max_edge, source);
  else if (e == "tga") picture = from_raster(RasterDecoder::tga, false);
  else if (e == "exr") picture = from_raster(RasterDecoder::openexr, true);
  else if (e == "hdr") picture = from_raster(RasterDecoder::radiance_hdr, true);
  else if (e == "svg") picture = svg_picture(in, max_edge);
  else if (e == "psd") picture = psd_composite(in);
  else return std::unexpected(AssetError{fmt::format("make_thumb: unsupported extension '{}'", e)});
  if (!picture) return novra::fail(picture.error());
  // A header may claim a zero side (stb accepts such HDR and TGA files);
  // there is nothing to fit or encode.
  if (picture->width == 0 || picture->height == 0)
    return std::unexpected(AssetError{"make_thumb: decode: the picture has no pixels (zero width or height)"});

  // For the other formats the decoded picture is itself the source. For a 6000 x 4000 JPEG decoded
  // at, say, 750 x 500, fitting still starts from 6000 x 4000 and gives 256 x 171 at max_edge 256,
  // free of rounding from the reduced decode.
  if (source.width == 0) source = {picture->width, picture->height};
  const RgbaPicture fitted = resample(std::move(*picture), fitted_size(source, max_edge));

  // Checked on the resampled pixels, as those are what gets encoded. JPEG has no alpha channel, so
  // a single pixel that is not fully opaque selects PNG.
  const bool opaque = fully_opaque(fitted);
  std::expected<std::vector<std::uint8_t>, AssetError> encoded;
  if (opaque) {
    encoded = encode_jpeg(fitted, 80);
    if (!encoded) return std::unexpected(AssetError{"make_thumb: jpeg encode: " + encoded.error().text});
  } else {
    encoded = encode_png(fitted);
    if (!encoded) return std::unexpected(AssetError{"make_thumb: png encode: " + encoded.error().text});
  }

  std::error_code ec;
  // Done only once encoding has succeeded, so a source that fails to decode leaves no empty folder
  // behind. An existing folder is not an error, and the error_code form reports failures without
  // throwing.
  fs::create_directories(shard, ec);
  if (ec) return std::unexpected(AssetError{"make_thumb: mkdir pool: " + ec.message()});
  const std::string name = hash + (opaque ? ".jpg" : ".png");
  // Having found a damaged file above selects the replacing write instead of the plain one.
  TRY(repair ? pool_replace_named(shard, name, *encoded, "make_thumb")
             : pool_write_named(shard, name, *encoded, "make_thumb"));
  return AssetThumb{shard_name + "/" + name, fitted.width, fitted.height};
}

}  // namespace

// Returns the samples as decoded, with no tone mapping or conversion to 8 bits. Error texts carry
// the make_thumb prefix here too.
std::expected<RasterPicture, AssetError> decode_raster(const fs::path& path, RasterDecoder decoder) {
  return raster_from(AssetInput{path}, decoder);
}

std::expected<RgbaPicture, AssetError> render_svg(const fs::path& path, std::uint32_t max_edge) {
  return svg_picture(AssetInput{path}, max_edge);
}

std::expected<RgbaPicture, AssetError> read_psd_composite(const fs::path& path) {
  return psd_composite(AssetInput{path});
}

std::expected<AssetThumb, AssetError> asset_make_thumb(const fs::path& path, std::string_view ext,
                                                       std::string_view asset_hash_hex, std::uint32_t max_edge,
                                                       const fs::path& pool_dir) {
  return make_thumb(AssetInput{path}, ext, asset_hash_hex, max_edge, pool_dir);
}

// AssetInput keeps a pointer to the bytes parameter itself, so it must not outlive this call. The
// path is still needed: the EXR decoder receives it along with the bytes.
std::expected<AssetThumb, AssetError> asset_make_thumb(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                       std::string_view ext, std::string_view asset_hash_hex,
                                                       std::uint32_t max_edge, const fs::path& pool_dir) {
  return make_thumb(AssetInput{path, &bytes}, ext, asset_hash_hex, max_edge, pool_dir);
}

}  // namespace novra::assets
