/*
 * Reports an image's size and sample facts by choosing a reader from the file extension. The path
 * and in-memory entry points both wrap their input in an AssetInput and meet in one dispatcher, so
 * the two share the same parsing. PNG, TGA and PSD are read from fixed offsets in a short header,
 * JPEG, OpenEXR and Radiance HDR ask their codec for the size, and SVG is parsed as a document.
 * Model extensions are answered without opening the input. Failures come back as AssetError texts
 * whose prefix tells the stage.
 */
#include "novra-assets/sniff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "novra-assets/exr_codec.hpp"
#include "novra-assets/extensions.hpp"
#include "novra-assets/file_bytes.hpp"
#include "novra-assets/jpeg_codec.hpp"
#include "novra-assets/stb_codecs.hpp"
#include "novra-assets/svg_document.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Does no bounds check: the caller must have at least at + 4 bytes. The bytes 00 00 04 00 give
// 1024.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// Low byte first, as TGA stores its numbers: 00 04 gives 1024.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Returns exactly the first n bytes or an error, so callers may index below n freely. Short
// in-memory input gives the same message as a short file.
std::expected<std::vector<std::uint8_t>, AssetError> read_header(const AssetInput& in, std::size_t n) {
  if (in.bytes == nullptr) return sniff_read_header(in.path, n);
  if (in.bytes->size() < n) return std::unexpected(AssetError{fmt::format("sniff: file shorter than {}-byte header", n)});
  return std::vector<std::uint8_t>(in.bytes->begin(), in.bytes->begin() + static_cast<std::ptrdiff_t>(n));
}

std::expected<AssetSniff, AssetError> sniff_png(const AssetInput& in) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 33 bytes cover the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
  // data and 4 of checksum. The checksum is not verified.
  auto header = TRY(read_header(in, 33));
  const auto& b = header;
  if (!std::equal(kSignature, kSignature + 8, b.begin()) || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' ||
      b[15] != 'R')
    return std::unexpected(AssetError{"sniff: not a PNG (bad signature/IHDR)"});
  AssetSniff facts;
  facts.width = be32(b, 16);
  facts.height = be32(b, 20);
  facts.bitDepth = b[24];
  switch (b[25]) {
    case 0: facts.channels = 1; break;
    case 2: facts.channels = 3; break;
    // A palette image stores one index per pixel, so it counts as one channel, and bitDepth is
    // then the width of the index.
    case 3: facts.channels = 1; break;
    case 4: facts.channels = 2; break;
    case 6: facts.channels = 4; break;
    // An unknown colour type is no error; it just leaves the channel count empty.
    default: break;
  }
  return facts;
}

std::expected<AssetSniff, AssetError> sniff_tga(const AssetInput& in) {
  auto header = TRY(read_header(in, 18));
  const auto& b = header;
  const std::uint16_t width = le16(b, 12);
  const std::uint16_t height = le16(b, 14);
  const std::uint8_t depth = b[16];
  // TGA has no signature at its start, so non-zero sides and a known pixel depth are what decides
  // whether the header is believable.
  if (width == 0 || height == 0 || (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32))
    return std::unexpected(AssetError{"sniff: not a plausible TGA header"});
  // Channels are the bytes per pixel, rounded up: 15 and 16 bits give 2, 24 gives 3, 32 gives 4.
  // The bit depth is reported as 8 for all of them.
  return AssetSniff{width, height, static_cast<std::uint8_t>((depth + 7) / 8), 8, false};
}

// Gives ceil(v) as an unsigned 32-bit size: not-a-number and negatives give 0,
// anything from 2^32 up gives the largest value.
std::uint32_t ceil_to_u32(float v) {
  const double c = std::ceil(static_cast<double>(v));
  // Written as a negated comparison because not-a-number fails every comparison; `c <= 0` would
  // let it through to the cast.
  if (!(c > 0)) return 0;
  // Must precede the cast, since converting an out-of-range floating value to an integer is
  // undefined.
  if (c >= 4294967296.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(c);
}

}  // namespace

// Fills a buffer of exactly n bytes or fails; the descriptor is closed on each way out after a
// successful open.
std::expected<std::vector<std::uint8_t>, AssetError> sniff_read_header(const std::filesystem::path& path,
                                                                       std::size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AssetError{"sniff open: " + errno_text(errno)});
  std::vector<std::uint8_t> buffer(n);
  std::size_t filled = 0;
  // read() may deliver fewer bytes than asked for, so the loop continues from `filled` until the
  // header is complete.
  while (filled < n) {
    const ssize_t got = ::read(fd, buffer.data() + filled, n - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may itself change errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(AssetError{"sniff read: " + errno_text(error)});
    }
    if (got == 0) {
      ::close(fd);
      return std::unexpected(AssetError{fmt::format("sniff: file shorter than {}-byte header", n)});
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return buffer;
}

namespace {

// Opens the input first for all three formats, so a file that cannot be opened gives the same
// "sniff open: " error whichever codec would follow.
std::expected<AssetSniff, AssetError> decoder_dimensions(const AssetInput& in, DecoderFormat format) {
  StdioFile file = open_input(in);
  if (!file) return std::unexpected(AssetError{"sniff open: " + errno_text(errno)});
  PixelSize size;
  if (format == DecoderFormat::openexr) {
    // The OpenEXR reader reads the file itself (or the bytes given); ours
    // only proved it can be read.
    file.reset();
    auto got = in.bytes != nullptr ? exr_header_size(in.path, *in.bytes) : exr_header_size(in.path);
    if (!got) return std::unexpected(AssetError{"sniff dimensions: " + got.error().text});
    // The channel count stays empty because the size query does not supply one; 16 bits and hdr
    // are fixed for this format, not read from the file.
    return AssetSniff{got->width, got->height, std::nullopt, 16, true};
  }
  // setvbuf has to come before the first read on the stream. It is applied just to input opened
  // from a path.
  if (in.bytes == nullptr) std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  if (format == DecoderFormat::jpeg) {
    auto got = jpeg_header_size(file.get());
    if (!got) return std::unexpected(AssetError{"sniff dimensions: " + got.error().text});
    return AssetSniff{got->width, got->height, std::nullopt, 8, false};
  }
  auto got = stb_header_size(file.get(), StbFormat::hdr);
  if (!got) return std::unexpected(AssetError{"sniff dimensions: " + got.error().text});
  size = *got;
  return AssetSniff{size.width, size.height, 3, std::nullopt, true};
}

// Unlike the fixed-header formats, this needs the whole document. Fractional sizes round up so the
// picture still fits: 10.2 x 5 is reported as 11 x 5.
std::expected<AssetSniff, AssetError> svg_facts(const AssetInput& in) {
  std::vector<std::uint8_t> storage;
  auto data = input_bytes(in, storage);
  if (!data) return std::unexpected(AssetError{"sniff open: " + data.error().message()});
  auto doc = SvgDocument::parse(*data);
  if (!doc) return std::unexpected(AssetError{"sniff svg: " + doc.error().text});
  const SvgSize size = doc->size();
  return AssetSniff{ceil_to_u32(size.width), ceil_to_u32(size.height), 4, 8, false};
}

std::expected<AssetSniff, AssetError> psd_facts(const AssetInput& in) {
  auto header = TRY(read_header(in, 26));
  const auto& b = header;
  if (b[0] != '8' || b[1] != 'B' || b[2] != 'P' || b[3] != 'S')
    return std::unexpected(AssetError{"sniff: not a PSD (bad signature)"});
  const std::uint16_t version = be16(b, 4);
  // The larger PSB variant carries version 2 and is refused here, before any size is taken from
  // the header.
  if (version != 1)
    return std::unexpected(AssetError{fmt::format("sniff: PSD version {} unsupported (PSB is not indexed in v1)", version)});
  const std::uint16_t depth = be16(b, 22);
  // Height is stored before width, hence offset 18 ahead of 14. The channel count is given as 4
  // whatever the header says, and the depth is capped at 32 because the cast to 8 bits would
  // otherwise wrap, turning 264 into 8.
  return AssetSniff{be32(b, 18), be32(b, 14), 4, static_cast<std::uint8_t>(depth < 32 ? depth : 32), false};
}

// Expects the extension without its dot, in any case: "PNG" works, ".png" is unsupported. The
// extension alone picks the reader, so PNG data under "jpg" goes to the JPEG codec and is not
// retried as PNG.
std::expected<SniffResult, AssetError> sniff_input(const AssetInput& in, std::string_view ext) {
  const std::string e = ascii_lower(ext);
  // Widens a reader's result to the variant and passes its error on unchanged.
  auto facts = [](std::expected<AssetSniff, AssetError> r) -> std::expected<SniffResult, AssetError> {
    if (!r) return novra::fail(std::move(r.error()));
    return SniffResult{*r};
  };
  // Answered before the input is touched, so this succeeds even for a model file that does not
  // exist.
  if (e == "gltf" || e == "glb" || e == "obj" || e == "fbx" || e == "stl") return SniffResult{NoImageFacts{}};
  if (e == "png") return facts(sniff_png(in));
  if (e == "jpg" || e == "jpeg") return facts(decoder_dimensions(in, DecoderFormat::jpeg));
  if (e == "tga") return facts(sniff_tga(in));
  if (e == "exr") return facts(decoder_dimensions(in, DecoderFormat::openexr));
  if (e == "hdr") return facts(decoder_dimensions(in, DecoderFormat::radiance_hdr));
  if (e == "svg") return facts(svg_facts(in));
  if (e == "psd") return facts(psd_facts(in));
  return std::unexpected(AssetError{fmt::format("sniff: unsupported extension '{}'", e)});
}

}  // namespace

// Skips the extension dispatch: the caller names the codec, and the file's name has no say in it.
std::expected<AssetSniff, AssetError> sniff_decoder_dimensions(const std::filesystem::path& path,
                                                               DecoderFormat format) {
  return decoder_dimensions(AssetInput{path}, format);
}

std::expected<AssetSniff, AssetError> sniff_svg(const std::filesystem::path& path) {
  return svg_facts(AssetInput{path});
}

std::expected<AssetSniff, AssetError> sniff_psd(const std::filesystem::path& path) {
  return psd_facts(AssetInput{path});
}

std::expected<SniffResult, AssetError> asset_sniff(const std::filesystem::path& path, std::string_view ext) {
  return sniff_input(AssetInput{path}, ext);
}

// The input points at the `bytes` parameter itself, which lives until this call returns; the
// result keeps no reference to it. The path still travels along, as the OpenEXR size query takes
// it together with the bytes.
std::expected<SniffResult, AssetError> asset_sniff(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, std::string_view ext) {
  return sniff_input(AssetInput{path, &bytes}, ext);
}

}  // namespace novra::assets
