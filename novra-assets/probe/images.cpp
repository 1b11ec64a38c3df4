/*
 * Describes still images from a bounded head of the file, with one reader for each format. Each
 * reader takes bytes in memory, checks that a field is present before reading it, and returns
 * nothing when the header cannot be used. PNG and JPEG share the ICC path: they extract an
 * embedded profile, icc_description finds its description text, and icc_colour_name turns that
 * into a colour space name. Apart from the TGA type check, the readers mostly rely on the caller
 * having matched the format's signature.
 */
#include "novra-assets/probe/images.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "novra-core/text.hpp"

namespace novra::assets::probe {
namespace {

constexpr std::size_t kInflateLimit = 4 * 1024 * 1024;
constexpr std::size_t kHdrTextLimit = 65536;

// Inflates a zlib stream up to the limit; a broken stream keeps what came
// out before the break.
std::vector<std::uint8_t> inflate_bounded(Bytes in) {
  std::vector<std::uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
  std::uint8_t buf[65536];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - z.avail_out;
    // Copies no more than the room left. The subtraction cannot wrap, because the loop ends as
    // soon as out reaches the limit.
    out.insert(out.end(), buf, buf + std::min(got, kInflateLimit - out.size()));
    // Any code but Z_OK ends the loop, both the normal end of stream and an error. The last test
    // stops when the input is used up and no more output appears.
    if (out.size() >= kInflateLimit || rc != Z_OK || (got == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return out;
}

// ICC strings may carry terminating zeros. They go first, because a zero at the end would shield
// the spaces before it from the trim.
std::string trimmed_text(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return std::string(core::unicode_trim(text));
}

// Assembles the integer in file order and then copies its bits, which avoids an aliasing or
// alignment problem. The caller checks that four bytes exist.
float le_float(Bytes b, std::size_t o) {
  const std::uint32_t bits = le32(b, o);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Bytes up to the next zero from `pos`; nothing when there is none.
std::optional<std::string_view> zero_terminated(Bytes b, std::size_t pos) {
  // A position equal to the size is allowed and yields an empty rest, which then has no terminator
  // and gives nothing.
  if (pos > b.size()) return std::nullopt;
  auto rest = as_text(b.subspan(pos));
  auto nul = rest.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return rest.substr(0, nul);
}

// The red primary's x names the gamut. The windows of ACEScg (0.713) and
// Rec.2020 (0.708) touch, and a float32 0.708 lies just inside ACEScg's, so
// the nearest matching primary wins rather than the first.
std::string exr_space_from_red_x(double x) {
  static constexpr std::pair<double, std::string_view> kPrimaries[] = {
      {0.713, "ACEScg"}, {0.7347, "ACES2065-1"}, {0.708, "Linear Rec.2020"}, {0.68, "Linear P3"}};
  std::string_view best = "Linear";
  // The starting distance is also the width of the window. 0.710 is 0.003 from ACEScg and 0.002
  // from Rec.2020, so Rec.2020 wins; 0.64 is near none of them and stays "Linear".
  double best_distance = 0.005;
  for (auto [red_x, name] : kPrimaries) {
    const double d = std::fabs(x - red_x);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return std::string(best);
}

}  // namespace

std::optional<MediaProbe> png_probe(Bytes h) {
  // 26 bytes reach through the colour type at offset 25: signature, chunk length and type, width,
  // height and depth come before it.
  if (h.size() < 26 || as_text(h.subspan(12, 4)) != "IHDR") return std::nullopt;
  MediaProbe p = media_probe_base("image", "PNG");
  p.width = be32(h, 16);
  p.height = be32(h, 20);
  std::uint32_t depth = h[24];
  const std::uint8_t colour_type = h[25];
  std::uint32_t channels = 0;
  bool alpha = false;
  switch (colour_type) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    // For palette images the header depth is the size of an index. The palette entries themselves
    // are 8-bit RGB, so those figures are reported.
    case 3: channels = 3; depth = 8; break;
    case 4: channels = 2; alpha = true; break;
    case 6: channels = 4; alpha = true; break;
    default: break;
  }
  // tRNS adds its channel to this saved count, so a repeated chunk cannot add a second one.
  const std::uint32_t base_channels = channels;
  std::optional<std::string> space;
  std::size_t pos = 8;
  while (has(h, pos, 8)) {
    const std::uint64_t len = be32(h, pos);
    const auto type = as_text(h.subspan(pos + 4, 4));
    // The colour and transparency chunks come before the image data, so there is nothing more to
    // collect after this point.
    if (type == "IDAT" || type == "IEND") break;
    const std::size_t data_at = pos + 8;
    // A chunk that runs past the head is clamped to the bytes present, so its start can still be
    // used.
    const Bytes data = h.subspan(data_at, std::min<std::uint64_t>(len, h.size() - data_at));
    if (type == "cICP" && data.size() >= 2) {
      if (auto name = colour_name_from_codes(data[0], data[1])) space = name;
    } else if (type == "sRGB") {
      space = "sRGB";
    } else if (type == "iCCP" && !space) {
      auto nul = as_text(data).find('\0');
      // This check makes nul + 2 a valid start even when nothing follows it; the byte skipped
      // after the name's zero is the compression method.
      if (nul != std::string_view::npos && nul + 1 < data.size()) {
        auto profile = inflate_bounded(data.subspan(nul + 2));
        if (auto desc = icc_description(profile)) space = icc_colour_name(*desc);
      }
    } else if (type == "gAMA" && !space && data.size() >= 4) {
      // gAMA stores the gamma times 100000, so this value means 1.0.
      if (be32(data, 0) == 100000) space = "Linear";
    } else if (type == "tRNS") {
      alpha = true;
      channels = base_channels + 1;
    }
    // The 12 bytes are length, type and checksum. The 13-byte IHDR at 8 leads to 33. The 64-bit
    // sum keeps a huge length from wrapping to an earlier position.
    const std::uint64_t next = pos + len + 12;
    if (next > h.size()) break;
    pos = static_cast<std::size_t>(next);
  }
  p.bitDepth = depth;
  p.channels = channels;
  p.alpha = alpha;
  p.colorSpace = space.value_or("sRGB");
  return p;
}

std::optional<MediaProbe> jpeg_probe(Bytes h) {
  MediaProbe p = media_probe_base("image", "JPEG");
  p.alpha = false;
  // The bytes are a view into h, so collecting segments copies nothing until the profile is
  // joined.
  struct IccChunk {
    std::uint8_t seq;
    Bytes bytes;
  };
  std::vector<IccChunk> icc;
  bool seen_sof = false;
  std::size_t pos = 2;
  while (has(h, pos, 4)) {
    if (h[pos] != 0xFF) { ++pos; continue; }
    const std::uint8_t m = h[pos + 1];
    // Extra 0xFF bytes may pad the space before a marker; stepping one byte lets the last of them
    // introduce it.
    if (m == 0xFF) { ++pos; continue; }
    // These markers stand alone with no length field, so reading one would misplace the scan.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { pos += 2; continue; }
    // At the end of the image, or where the compressed scan data begins, the header segments are
    // over.
    if (m == 0xD9 || m == 0xDA) break;
    const std::size_t len = be16(h, pos + 2);
    // The length counts its own two bytes, so 0 or 1 is invalid and would make the size of data
    // below wrap around.
    if (pos + 2 + len < pos + 4) return std::nullopt;
    const std::size_t end = std::min(pos + 2 + len, h.size());
    const Bytes data = h.subspan(pos + 4, end - (pos + 4));
    // C4, C8 and CC lie inside the range of frame markers but are not frame headers.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (data.empty()) return std::nullopt;
      seen_sof = true;
      p.bitDepth = data[0];
      p.height = data.size() > 2 ? std::optional<std::uint32_t>(be16(data, 1)) : std::nullopt;
      p.width = data.size() > 4 ? std::optional<std::uint32_t>(be16(data, 3)) : std::nullopt;
      p.channels = data.size() > 5 ? std::optional<std::uint32_t>(data[5]) : std::nullopt;
    } else if (m == 0xE2 && data.size() >= 15 && as_text(data.subspan(0, 12)) == std::string_view("ICC_PROFILE\0", 12)) {
      // Byte 12 is the segment's sequence number and byte 13 the total, so the profile data starts
      // at 14.
      icc.push_back({data[12], data.subspan(14)});
    }
    pos += 2 + len;
  }
  // A width is missing when the frame header was cut off by the end of the head.
  if (!seen_sof || !p.width) return std::nullopt;
  // A large profile is split over several segments that must be joined by number; the stable sort
  // keeps file order for equal numbers.
  std::stable_sort(icc.begin(), icc.end(), [](const IccChunk& a, const IccChunk& b) { return a.seq < b.seq; });
  std::vector<std::uint8_t> profile;
  for (const IccChunk& c : icc) profile.insert(profile.end(), c.bytes.begin(), c.bytes.end());
  if (auto desc = icc_description(profile)) p.colorSpace = icc_colour_name(*desc);
  else p.colorSpace = p.channels == 4u ? "CMYK" : "sRGB";
  return p;
}

std::optional<MediaProbe> exr_probe(Bytes h) {
  MediaProbe p = media_probe_base("image", "EXR");
  std::uint32_t depth = 0, channels = 0;
  bool alpha = false;
  std::optional<std::string> space;
  // Attributes begin after the four-byte magic number and the four-byte version field.
  std::size_t pos = 8;
  for (;;) {
    auto name = zero_terminated(h, pos);
    if (!name) return std::nullopt;
    // An empty name marks the end of the header, the only way out of the loop that leads to a
    // result.
    if (name->empty()) break;
    pos += name->size() + 1;
    auto type = zero_terminated(h, pos);
    if (!type) return std::nullopt;
    pos += type->size() + 1;
    if (!has(h, pos, 4)) return std::nullopt;
    const std::uint32_t size = le32(h, pos);
    pos += 4;
    // Each attribute must lie wholly inside the head, even one whose value is not used; otherwise
    // the probe gives nothing.
    if (!has(h, pos, size)) return std::nullopt;
    const Bytes value = h.subspan(pos, size);
    pos += size;
    if (*name == "chromaticities" && *type == "chromaticities") {
      if (value.size() < 4) return std::nullopt;
      space = exr_space_from_red_x(le_float(value, 0));
    } else if (*name == "dataWindow" && *type == "box2i") {
      if (value.size() < 16) return std::nullopt;
      // The box holds the minimum corner and then the maximum, both inclusive, hence the + 1
      // below: x from 0 to 1919 is 1920 wide.
      const auto x0 = static_cast<std::int32_t>(le32(value, 0)), y0 = static_cast<std::int32_t>(le32(value, 4));
      const auto x1 = static_cast<std::int32_t>(le32(value, 8)), y1 = static_cast<std::int32_t>(le32(value, 12));
      // Wrapping 32-bit arithmetic, as the header's own integers.
      const auto w = static_cast<std::int32_t>(static_cast<std::uint32_t>(x1) - static_cast<std::uint32_t>(x0) + 1u);
      const auto hgt = static_cast<std::int32_t>(static_cast<std::uint32_t>(y1) - static_cast<std::uint32_t>(y0) + 1u);
      // A box that comes out negative leaves the dimension unset instead of turning into a huge
      // unsigned number.
      if (w >= 0) p.width = static_cast<std::uint32_t>(w);
      if (hgt >= 0) p.height = static_cast<std::uint32_t>(hgt);
    } else if (*name == "channels" && *type == "chlist") {
      std::size_t c = 0;
      while (c < value.size()) {
        auto nul = as_text(value.subspan(c)).find('\0');
        if (nul == std::string_view::npos) return std::nullopt;
        const auto cname = as_text(value.subspan(c, nul));
        if (cname.empty()) break;
        const std::size_t type_at = c + nul + 1;
        if (!has(value, type_at, 4)) return std::nullopt;
        ++channels;
        // Layered files prefix the channel name, so "diffuse.A" counts as alpha as well.
        if (cname == "A" || cname.ends_with(".A")) alpha = true;
        // Pixel type 1 is the 16-bit half float and the others are 32-bit; with mixed channels the
        // deepest one is reported.
        depth = std::max<std::uint32_t>(depth, le32(value, type_at) == 1 ? 16 : 32);
        // Skips the pixel type, the linear flag with its padding, and the two sampling rates: 4 +
        // 4 + 4 + 4 bytes.
        c = type_at + 16;
      }
    }
  }
  if (depth != 0) p.bitDepth = depth;
  if (channels != 0) p.channels = channels;
  p.alpha = alpha;
  p.colorSpace = space.value_or("Linear");
  return p;
}

std::optional<MediaProbe> hdr_probe(Bytes h) {
  // The lines and tokens below are views into this string, so it has to stay alive and unchanged
  // until they have been parsed.
  const std::string text = core::utf8_lossy(as_text(h.subspan(0, std::min(h.size(), kHdrTextLimit))));
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  for (;;) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::size_t i = 0;
  while (i < lines.size() && !core::unicode_trim(lines[i]).empty()) ++i;
  // A blank line ends the header and the resolution line follows it, so both must be present.
  if (i >= lines.size() || i + 1 >= lines.size()) return std::nullopt;
  std::vector<std::string_view> tokens;
  std::string_view line = lines[i + 1];
  while (true) {
    line = core::unicode_trim(line);
    if (line.empty()) break;
    auto sp = line.find_first_of(" \t\r\v\f");
    tokens.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp);
  }
  if (tokens.size() != 4) return std::nullopt;
  auto a = parse_u32(tokens[1]), b = parse_u32(tokens[3]);
  if (!a || !b) return std::nullopt;
  MediaProbe p = media_probe_base("image", "HDR");
  // The first axis named is the one whose size comes first: "-Y 1080 +X 1920" has height 1080 and
  // width 1920, while "+X 1920 -Y 1080" takes the other branch to the same result.
  if (tokens[0].ends_with('Y')) {
    p.height = *a;
    p.width = *b;
  } else {
    p.width = *a;
    p.height = *b;
  }
  p.bitDepth = 32;
  p.channels = 3;
  p.alpha = false;
  p.colorSpace = "Linear";
  return p;
}

std::optional<MediaProbe> psd_probe(Bytes h) {
  if (h.size() < 26) return std::nullopt;
  MediaProbe p = media_probe_base("image", "PSD");
  const std::uint32_t channels = be16(h, 12);
  p.channels = channels;
  p.height = be32(h, 14);
  p.width = be32(h, 18);
  p.bitDepth = be16(h, 22);
  const std::uint16_t mode = be16(h, 24);
  // Alpha is inferred from channels beyond those the mode needs: one for grayscale and duotone,
  // four for CMYK and three otherwise. An RGB file with 4 channels has alpha, a CMYK file with 4
  // does not.
  p.alpha = mode == 1 || mode == 8 ? channels > 1 : mode == 4 ? channels > 4 : channels > 3;
  switch (mode) {
    case 1: case 8: p.colorSpace = "Grayscale"; break;
    case 4: p.colorSpace = "CMYK"; break;
    case 9: p.colorSpace = "Lab"; break;
    default: p.colorSpace = "sRGB"; break;
  }
  return p;
}

std::optional<MediaProbe> tga_probe(Bytes h) {
  if (h.size() < 18) return std::nullopt;
  const std::uint8_t type = h[2];
  // With no signature to rely on, the image type is the check that turns other data away. 1 to 3
  // are uncompressed and 9 to 11 their run-length forms.
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return std::nullopt;
  MediaProbe p = media_probe_base("image", "TGA");
  p.width = le16(h, 12);
  p.height = le16(h, 14);
  const std::uint8_t depth = h[16], descriptor = h[17];
  p.channels = type == 3 || type == 11 ? 1 : depth == 32 ? 4 : 3;
  // The low four descriptor bits count the attribute bits per pixel; a 32-bit depth counts as
  // alpha even when they are zero.
  p.alpha = (descriptor & 0x0F) != 0 || depth == 32;
  p.bitDepth = 8;
  p.colorSpace = "sRGB";
  return p;
}

std::optional<std::string> icc_description(Bytes icc) {
  // The tag count occupies bytes 128 to 131, right after the fixed header. An empty profile also
  // stops here, so callers can pass one without checking.
  if (icc.size() <= 131) return std::nullopt;
  // The cap bounds the search whatever count the profile claims.
  const std::uint32_t count = std::min<std::uint32_t>(be32(icc, 128), 256);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each, holding signature, offset and size, so entry 2 starts at 156.
    const std::size_t at = 132 + 12 * static_cast<std::size_t>(i);
    if (!has(icc, at, 12)) break;
    if (as_text(icc.subspan(at, 4)) != "desc") continue;
    const std::size_t off = be32(icc, at + 4);
    if (!has(icc, off, 4)) return std::nullopt;
    const Bytes tag = icc.subspan(off);
    const auto type = as_text(tag.subspan(0, 4));
    if (type == "desc") {
      if (tag.size() < 12) return std::nullopt;
      // The older text form has its byte count at 8 and its text at 12; the count includes the
      // final zero, which trimmed_text removes.
      const std::uint32_t n = be32(tag, 8);
      if (!has(tag, 12, n)) return std::nullopt;
      return trimmed_text(core::utf8_lossy(as_text(tag.subspan(12, n))));
    }
    if (type == "mluc") {
      if (tag.size() < 28) return std::nullopt;
      // Only the first record of the multi-language form is used, whatever its language. Its
      // length and offset sit at 20 and 24, and the offset counts from the start of the tag.
      const std::uint32_t len = be32(tag, 20), rec = be32(tag, 24);
      if (!has(tag, rec, len)) return std::nullopt;
      return trimmed_text(utf16be_lossy(tag.subspan(rec, len & ~1u)));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The tests run in order and the first match wins, so "ACEScg Linear" gives "ACEScg" and not
// "Linear". A description that matches none is returned trimmed, in its own spelling.
std::string icc_colour_name(std::string_view d) {
  const std::string lower = core::ascii_lower(d);
  auto has_text = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  if (has_text("display p3") || has_text("p3 d65")) return "Display P3";
  if (has_text("adobe rgb")) return "Adobe RGB (1998)";
  if (has_text("acescg") || has_text("aces cg")) return "ACEScg";
  if (has_text("2020")) return "Rec.2020";
  if (has_text("709")) return "Rec.709";
  if (has_text("srgb")) return "sRGB";
  if (has_text("linear")) return "Linear";
  return std::string(core::unicode_trim(d));
}

}  // namespace novra::assets::probe
