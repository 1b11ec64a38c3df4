/*
 * Builds, combines and writes out MediaProbe records, and turns raw probe values into the numbers
 * and names such records hold. A record starts from media_probe_base, a header-derived one may be
 * merged with an ffprobe one, and media_probe_to_json turns the result into compact JSON. The
 * functions share no state, so they can be called in any order and from any thread.
 */
#include "src/caps/probe_record.hpp"

#include <cmath>
#include <limits>

#include "novra-core/json_write.hpp"

namespace novra::app::probe {

MediaProbe media_probe_base(std::string_view kind, std::string_view format) {
  MediaProbe p;
  p.kind = std::string(kind);
  p.format = std::string(format);
  return p;
}

std::string media_probe_to_json(const MediaProbe& p) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object();
  w.member("kind", p.kind);
  w.member_opt("width", p.width);
  w.member_opt("height", p.height);
  w.member_opt("format", p.format);
  w.member_opt("bitDepth", p.bitDepth);
  w.member_opt("channels", p.channels);
  w.member_opt("alpha", p.alpha);
  w.member_opt("colorSpace", p.colorSpace);
  w.member_opt("durationSec", p.durationSec);
  w.member_opt("frames", p.frames);
  w.member_opt("fps", p.fps);
  w.member_opt("videoCodec", p.videoCodec);
  // Audio has three outcomes: NoAudio writes an explicit null, AudioProbe writes an object, and
  // any other state leaves the key out, so a reader can tell "no audio" from "not known".
  if (std::holds_alternative<NoAudio>(p.audio)) w.key("audio").null();
  if (const auto* a = std::get_if<AudioProbe>(&p.audio)) {
    w.key("audio").begin_object();
    w.member("codec", a->codec);
    w.member_opt("sampleRate", a->sampleRate);
    w.member_opt("channels", a->channels);
    w.end_object();
  }
  w.member_opt("timecodeStart", p.timecodeStart);
  w.member_opt("camera", p.camera);
  w.member_opt("lens", p.lens);
  w.member_opt("colour", p.colour);
  w.member("probedBy", p.probedBy);
  w.end_object();
  // Texts from files are decoded lossily before they get here, so the
  // writer has no invalid UTF-8 to refuse.
  auto text = std::move(w).finish();
  return text ? *text : std::string("null");
}

namespace {
// Tests presence, not value: a preferred 0 or false that is set still wins over the fallback.
template <typename T>
std::optional<T> first_set(const std::optional<T>& preferred, const std::optional<T>& fallback) {
  return preferred ? preferred : fallback;
}
}  // namespace

// The ffprobe value wins field by field and the header fills the gaps: with ff.width unset and
// header.width 1920 the result is 1920. Format is the exception, where the header wins.
MediaProbe media_probe_merge(const MediaProbe& header, const MediaProbe& ff) {
  MediaProbe out;
  out.kind = ff.kind;
  out.probedBy = "ffprobe";
  out.format = first_set(header.format, ff.format);
  // After a merge audio is settled: without an AudioProbe on either side it becomes NoAudio, which
  // is written as null.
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

// 24000/1001 is 23.97602 and snaps to 23.976, while 12.3456 matches nothing and becomes 12.346.
// Neighbouring entries lie more than 0.02 apart, so at most one can match; keep that when adding a
// rate.
double snap_frame_rate(double rate) {
  static constexpr double kStandard[] = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 119.88, 120};
  for (double r : kStandard)
    if (std::fabs(rate - r) < 0.01) return r;
  return std::round(rate * 1000.0) / 1000.0;
}

// Unlisted primaries give no name, whatever the transfer. Primaries 9 with transfer 16 give
// "Rec.2020 PQ"; an unlisted transfer gives the bare base name.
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

// NaN, zero and negatives give 0, and 2.5 gives 3. The bound is 2^64, because casting a double
// that large to uint64 is undefined; infinity also ends there.
std::uint64_t round_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Avoids a doubled make: "Abc" with "Abc 100" gives "Abc 100", but "Abc" with "100" gives "Abc
// 100" by joining.
std::optional<std::string> camera_text(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  if (make && model) {
    if (model->starts_with(*make)) return *model;
    return *make + " " + *model;
  }
  if (make) return make;
  return model;
}

}  // namespace novra::app::probe
