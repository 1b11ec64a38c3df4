/*
 * Builds, combines and serialises probe records, and holds small conversions from raw header
 * values to stored ones. A record starts in media_probe_base; when a header record and an ffprobe
 * record both exist, media_probe_merge picks each field from one of them, and media_probe_to_json
 * writes the result through ObjectText, with ryu_text laying out the floating-point numbers. The
 * functions share no state. The member order and number layout of the JSON are fixed here, so
 * changing either changes the text of stored records.
 */
#include "novra-assets/probe/record.hpp"

#include <cmath>
#include <limits>

#include <charconv>

#include <nlohmann/json.hpp>

namespace novra::assets::probe {

MediaProbe media_probe_base(std::string_view kind, std::string_view format) {
  MediaProbe p;
  p.kind = std::string(kind);
  p.format = std::string(format);
  return p;
}

namespace {

// Shortest round-trip digits laid out the way the Ryu formatter does: plain
// decimals (with ".0" for whole numbers) while the decimal point lies within
// 16 digits to the left or 5 to the right, an exponent without padding
// otherwise (1e-7, 1.5e300). Stored probe records use this form.
std::string ryu_text(double v) {
  // Shortest scientific output of a double is at most about 24 characters, so the buffer cannot
  // run out and ec needs no check.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars rejects a leading plus sign, so it is skipped, while a minus is left for it to
  // read: e+03 gives 3 and e-07 gives -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // digits before the decimal point
  // The order of these cases matters: once whole numbers are gone, the next case has at least one
  // digit left for after the point. 1200 has digits 12 and kk 4, giving 1200.0; 29.97 has digits
  // 2997 and kk 2; 0.00001234 has kk -4, so four zeros follow the point.
  if (kk >= length && kk <= 16) return out + digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  if (kk > 0 && kk <= 16) return out + digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  if (kk > -5 && kk <= 0) return out + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  out += digits.substr(0, 1);
  if (length > 1) out += "." + digits.substr(1);
  return out + "e" + std::to_string(kk - 1);
}

// Writes one JSON object as text, in call order. An empty out_ means no member has been written
// yet, which decides between the opening brace and a comma.
class ObjectText {
 public:
  // The value goes in verbatim and must already be valid JSON; the key is quoted and escaped here.
  void raw(std::string_view key, std::string_view value) {
    out_ += out_.empty() ? "{" : ",";
    out_ += nlohmann::json(std::string(key)).dump();
    out_ += ':';
    out_ += value;
  }
  void text(std::string_view key, const std::optional<std::string>& v) {
    // The replace handler turns invalid UTF-8 into replacement characters; the default handler
    // would throw on it.
    if (v) raw(key, nlohmann::json(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  template <typename T>
  void integer(std::string_view key, const std::optional<T>& v) {
    if (v) raw(key, std::to_string(*v));
  }
  void number(std::string_view key, const std::optional<double>& v) {
    // JSON has no NaN or infinity, so a set but non-finite number becomes null, while an unset one
    // leaves no member.
    if (v) raw(key, std::isfinite(*v) ? ryu_text(*v) : "null");
  }
  std::string finish() && { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

}  // namespace

std::string media_probe_to_json(const MediaProbe& p) {
  ObjectText o;
  o.text("kind", p.kind);
  o.integer("width", p.width);
  o.integer("height", p.height);
  o.text("format", p.format);
  o.integer("bitDepth", p.bitDepth);
  o.integer("channels", p.channels);
  if (p.alpha) o.raw("alpha", *p.alpha ? "true" : "false");
  o.text("colorSpace", p.colorSpace);
  o.number("durationSec", p.durationSec);
  o.integer("frames", p.frames);
  o.number("fps", p.fps);
  o.text("videoCodec", p.videoCodec);
  // The three audio states stay distinct: unknown writes no member, none found writes null, and a
  // track writes a nested object.
  if (std::holds_alternative<NoAudio>(p.audio)) o.raw("audio", "null");
  if (const auto* a = std::get_if<AudioProbe>(&p.audio)) {
    ObjectText audio;
    audio.text("codec", a->codec);
    audio.integer("sampleRate", a->sampleRate);
    audio.integer("channels", a->channels);
    o.raw("audio", std::move(audio).finish());
  }
  o.text("timecodeStart", p.timecodeStart);
  o.text("camera", p.camera);
  o.text("lens", p.lens);
  o.text("colour", p.colour);
  o.text("probedBy", p.probedBy);
  return std::move(o).finish();
}

namespace {
template <typename T>
std::optional<T> first_set(const std::optional<T>& preferred, const std::optional<T>& fallback) {
  // Being set is what counts, not the value: a preferred false or 0 still wins.
  return preferred ? preferred : fallback;
}
}  // namespace

// Values from ffprobe win except for format, where the header's comes first. Audio takes whichever
// side found a track; if neither did, the result is NoAudio, even when both were unknown.
MediaProbe media_probe_merge(const MediaProbe& header, const MediaProbe& ff) {
  MediaProbe out;
  out.kind = ff.kind;
  out.probedBy = "ffprobe";
  out.format = first_set(header.format, ff.format);
  if (std::holds_alternative<AudioProbe>(ff.audio)) out.audio = ff.audio;
  else if (std::holds_alternative<AudioProbe>(header.audio)) out.audio = header.audio;
  else out.audio = NoAudio{};
  out.width = first_set(ff.width, header.width);
  out.height = first_set(ff.height, header.height);
  out.bitDepth = first_set(ff.bitDepth, header.bitDepth);
  out.channels = first_set(ff.channels, header.channels);
  out.alpha = first_set(ff.alpha, header.alpha);
  out.colorSpace = first_set(ff.colorSpace, header.colorSpace);
  out.durationSec = first_set(ff.durationSec, header.durationSec);
  out.frames = first_set(ff.frames, header.frames);
  out.fps = first_set(ff.fps, header.fps);
  out.videoCodec = first_set(ff.videoCodec, header.videoCodec);
  out.timecodeStart = first_set(ff.timecodeStart, header.timecodeStart);
  out.camera = first_set(ff.camera, header.camera);
  out.lens = first_set(ff.lens, header.lens);
  out.colour = first_set(ff.colour, header.colour);
  return out;
}

// Neighbouring standard rates lie at least 0.024 apart, so the 0.01 windows cannot overlap.
// 24000/1001 = 23.97602 becomes 23.976; 12.34567 matches none and is rounded to 12.346.
double snap_frame_rate(double rate) {
  static constexpr double kStandard[] = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 119.88, 120};
  for (double r : kStandard)
    if (std::fabs(rate - r) < 0.01) return r;
  return std::round(rate * 1000.0) / 1000.0;
}

// Primaries choose the base name and transfer decorates it: 9 with 16 gives Rec.2020 PQ. Unlisted
// primaries give no name, while an unlisted transfer gives the bare base.
std::optional<std::string> colour_name_from_codes(std::uint32_t primaries, std::uint32_t transfer) {
  std::string base;
  switch (primaries) {
    case 1:
      if (transfer == 2 || transfer == 13) return "sRGB";
      base = "Rec.709";
      break;
    case 9: base = "Rec.2020"; break;
    case 11: base = "DCI-P3"; break;
    case 12: base = "Display P3"; break;
    default: return std::nullopt;
  }
  switch (transfer) {
    case 8: return "Linear " + base;
    case 16: return base + " PQ";
    case 18: return base + " HLG";
    default: return base;
  }
}

std::uint64_t round_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  // The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer. Casting a
  // value at or above it would be undefined, so the test comes before the cast; infinity ends here
  // too.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::optional<std::string> camera_text(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  if (make && model) {
    // Avoids repeating the make: Abc with Abc 100 gives Abc 100, as does Abc with 100. The
    // comparison is case-sensitive.
    if (model->starts_with(*make)) return *model;
    return *make + " " + *model;
  }
  if (make) return make;
  return model;
}

}  // namespace novra::assets::probe
