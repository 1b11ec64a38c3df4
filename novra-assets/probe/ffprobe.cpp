/*
 * Runs the ffprobe program, parses the JSON it prints and maps that document onto a probe record.
 * ffprobe_run covers the process side and ffprobe_json_to_probe the mapping, so the mapping works
 * on any parsed document. The small helpers answer a missing member or one of the wrong type with
 * null or nothing, which lets one bad field stay unset without losing the rest. Many of them
 * return pointers into the document, so it has to outlive the mapping.
 */
#include "novra-assets/probe/ffprobe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "novra-core/text.hpp"
#include "platform/run_process.hpp"

namespace novra::assets::probe {
namespace {

using Json = nlohmann::json;

// The pointer refers to the string stored inside obj and is valid only as long as that document is
// alive and unchanged.
const std::string* string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Takes JSON integers only, so 1920 is accepted while 1920.0 and "1920" are not. A value outside
// 32 bits gives nothing instead of being cut down to its low bits.
std::optional<std::uint32_t> integer_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  // The parser stores non-negative integers as unsigned, so a parsed document gets here with
  // negative numbers; the upper bound covers documents built in code.
  auto v = it->get<std::int64_t>();
  if (v < 0 || v > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The number must fill the whole text: "48000" parses, while "48000 Hz", "N/A" and a value too
// large for T give nothing. One leading plus is removed first because from_chars does not accept
// it.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole text as a floating-point number ("inf" and "nan" included).
std::optional<double> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.starts_with('+') || body.starts_with(' ')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflowing texts read as infinities, underflowing ones as zero.
    const std::string copy(body);
    // from_chars leaves v untouched on a range error, so strtod supplies the value, and it needs
    // the zero-terminated copy. "1e999" comes back as infinity, which callers have to screen out
    // themselves.
    v = std::strtod(copy.c_str(), nullptr);
    return v;
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return v;
}

// Walks one object member per token, starting after the leading slash. Arrays are not entered: a
// token that meets anything but an object gives null.
const Json* at_pointer(const Json& doc, const std::string& pointer) {
  const Json* cur = &doc;
  std::size_t pos = 1;
  while (pos <= pointer.size()) {
    std::size_t next = pointer.find('/', pos);
    if (next == std::string::npos) next = pointer.size();
    std::string token = pointer.substr(pos, next - pos);
    // JSON pointer escapes: "~1" is "/", "~0" is "~".
    for (std::size_t i = 0; (i = token.find("~1", i)) != std::string::npos;) token.replace(i, 2, "/");
    // Has to follow the "~1" pass: "~01" then ends as the literal "~1", where the opposite order
    // would turn it into "/".
    for (std::size_t i = 0; (i = token.find("~0", i)) != std::string::npos;) token.replace(i, 2, "~");
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(token);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    pos = next + 1;
  }
  return cur;
}

// Looks in the stream's own tags first and then in the container's. A tag that is blank after
// trimming counts as absent, so the search moves on to the next place.
std::optional<std::string> ffprobe_tag(const Json& doc, const Json& stream, std::string_view key) {
  const std::string k(key);
  for (auto [root, pointer] : {std::pair{&stream, "/tags/" + k}, std::pair{&doc, "/format/tags/" + k}}) {
    const Json* v = at_pointer(*root, pointer);
    if (!v || !v->is_string()) continue;
    auto t = core::unicode_trim(v->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> format_for_ext(std::string_view ext) {
  if (ext == "mp4") return "MP4";
  if (ext == "mov") return "MOV";
  if (ext == "m4v") return "M4V";
  if (ext == "avi") return "AVI";
  if (ext == "mkv") return "MKV";
  if (ext == "webm") return "WEBM";
  return std::nullopt;
}

// The primaries decide whether there is a name at all, and the transfer only decorates it.
// "bt2020" with "smpte2084" gives "Rec.2020 PQ", "bt709" with "linear" gives "Linear Rec.709", and
// any other transfer leaves the plain gamut name.
std::optional<std::string> ffprobe_colour(const Json& stream) {
  const std::string* prim = string_member(stream, "color_primaries");
  if (!prim) return std::nullopt;
  std::string base;
  if (*prim == "bt709") base = "Rec.709";
  else if (*prim == "bt2020") base = "Rec.2020";
  else if (*prim == "smpte432") base = "Display P3";
  else if (*prim == "smpte431") base = "DCI-P3";
  else return std::nullopt;
  const std::string* trc = string_member(stream, "color_transfer");
  if (trc && *trc == "smpte2084") return base + " PQ";
  if (trc && *trc == "arib-std-b67") return base + " HLG";
  if (trc && *trc == "linear") return "Linear " + base;
  return base;
}

const Json* first_stream_of(const Json& streams, std::string_view type) {
  for (const Json& s : streams) {
    const std::string* t = string_member(s, "codec_type");
    if (t && *t == type) return &s;
  }
  return nullptr;
}

}  // namespace

std::optional<nlohmann::json> ffprobe_run(const std::filesystem::path& ffprobe, const std::filesystem::path& file) {
  return ffprobe_run(ffprobe, file, kFfprobeLimit);
}

std::optional<nlohmann::json> ffprobe_run(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                          std::chrono::nanoseconds limit) {
  platform::ProcessSpec desc;
  desc.argv = {ffprobe.string(), "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()};
  desc.stdout_limit = kFfprobeOutputLimit;
  desc.stderr_limit = 64 * 1024;
  // Rounding up keeps a limit below one millisecond from becoming zero; 1.5 ms becomes 2 ms.
  desc.timeout = std::chrono::ceil<std::chrono::milliseconds>(limit);
  desc.die_with_parent = true;
  auto run = platform::run_process(desc);
  // Output cut at the size limit is refused even after a clean exit, since the JSON would be
  // incomplete.
  if (!run || run->timed_out || !run->status.exited_with(0) || run->stdout_truncated) return std::nullopt;
  // With exceptions turned off, a syntax error yields a discarded value, which the next check
  // turns into nothing.
  auto doc = nlohmann::json::parse(run->stdout_bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// A bare number is divided by the default "1". "30000/1001" gives about 29.97, and "0/0" gives
// nothing, which lets the caller try another member.
std::optional<double> ffprobe_rate(std::string_view text) {
  std::string_view num = text, den = "1";
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    num = text.substr(0, slash);
    den = text.substr(slash + 1);
  }
  auto n = parse_float(core::unicode_trim(num));
  auto d = parse_float(core::unicode_trim(den));
  // Written as a negated comparison so that a NaN numerator is refused together with zero and
  // negative ones.
  if (!n || !d || *d == 0 || !(*n > 0)) return std::nullopt;
  return *n / *d;
}

// ProRes is handled apart because its profile belongs in the name: "prores" with profile "HQ"
// gives "ProRes HQ", and a profile that already begins with "ProRes" does not repeat the word.
// Codecs outside the table fall through to "PCM" for names such as "pcm_s16le", or to the ASCII
// upper-case form, so "theora" becomes "THEORA".
std::string ffprobe_codec_name(std::string_view codec, const std::optional<std::string>& profile) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"h264", "H.264"}, {"hevc", "H.265"},  {"av1", "AV1"},           {"vp9", "VP9"},   {"vp8", "VP8"},
      {"dnxhd", "DNxHD"}, {"mjpeg", "Motion JPEG"}, {"mpeg4", "MPEG-4"}, {"aac", "AAC"},   {"mp3", "MP3"},
      {"ac3", "AC-3"},   {"eac3", "E-AC-3"}, {"opus", "Opus"},          {"flac", "FLAC"}, {"alac", "ALAC"},
      {"vorbis", "Vorbis"}};
  if (codec == "prores") {
    if (!profile || profile->empty()) return "ProRes";
    std::string_view rest = *profile;
    while (rest.starts_with("ProRes")) rest.remove_prefix(6);
    return "ProRes " + std::string(core::unicode_trim(rest));
  }
  for (auto [name, display] : kNames)
    if (codec == name) return std::string(display);
  if (codec.size() >= 4 && codec.starts_with("pcm_")) return "PCM";
  std::string upper(codec);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Needs an object with a streams array and at least one video stream; past that point nothing
// fails, and unusable members are simply left unset. ext is compared in lower case and without its
// dot.
std::optional<MediaProbe> ffprobe_json_to_probe(const nlohmann::json& doc, std::string_view ext) {
  if (!doc.is_object()) return std::nullopt;
  auto streams_it = doc.find("streams");
  if (streams_it == doc.end() || !streams_it->is_array()) return std::nullopt;
  const Json& streams = *streams_it;
  const Json* video = first_stream_of(streams, "video");
  if (!video) return std::nullopt;
  const Json& v = *video;

  MediaProbe p = media_probe_base("video", "");
  // Replaces the empty format given to the base record; an extension outside the table leaves it
  // unset.
  p.format = format_for_ext(ext);
  p.probedBy = "ffprobe";
  p.width = integer_member(v, "width");
  p.height = integer_member(v, "height");
  if (const std::string* codec = string_member(v, "codec_name")) {
    std::optional<std::string> profile;
    if (const std::string* pr = string_member(v, "profile")) profile = *pr;
    p.videoCodec = ffprobe_codec_name(*codec, profile);
  }
  std::optional<double> rate;
  if (const std::string* avg = string_member(v, "avg_frame_rate")) rate = ffprobe_rate(*avg);
  // Covers both a missing average rate and one that ffprobe_rate refuses, such as "0/0".
  if (!rate)
    if (const std::string* r = string_member(v, "r_frame_rate")) rate = ffprobe_rate(*r);
  if (rate) p.fps = snap_frame_rate(*rate);

  const std::string* duration = string_member(v, "duration");
  if (!duration) {
    const Json* fd = at_pointer(doc, "/format/duration");
    if (fd && fd->is_string()) duration = fd->get_ptr<const std::string*>();
  }
  // The finite check is needed because parse_float accepts "inf" and "nan".
  if (duration)
    if (auto d = parse_float(*duration); d && std::isfinite(*d) && *d > 0) p.durationSec = *d;

  if (const std::string* nb = string_member(v, "nb_frames"))
    if (auto n = parse_unsigned<std::uint64_t>(*nb); n && *n != 0) p.frames = *n;
  // Without a stored count the frames are estimated from the snapped rate: 10 seconds at 25 fps
  // give 250. This has to come after both fps and durationSec are set.
  if (!p.frames && p.durationSec && p.fps) p.frames = round_to_u64(*p.durationSec * *p.fps);

  p.colour = ffprobe_colour(v);
  if (const std::string* bits = string_member(v, "bits_per_raw_sample")) p.bitDepth = parse_unsigned<std::uint32_t>(*bits);

  if (const Json* a = first_stream_of(streams, "audio")) {
    AudioProbe audio;
    if (const std::string* codec = string_member(*a, "codec_name")) audio.codec = ffprobe_codec_name(*codec, std::nullopt);
    if (const std::string* sr = string_member(*a, "sample_rate")) audio.sampleRate = parse_unsigned<std::uint32_t>(*sr);
    audio.channels = integer_member(*a, "channels");
    p.audio = audio;
  } else {
    p.audio = NoAudio{};
  }

  p.timecodeStart = ffprobe_tag(doc, v, "timecode");
  // The tag may sit on a stream other than the first video one, so the first stream in file order
  // that has it as a string is used.
  if (!p.timecodeStart)
    for (const Json& s : streams) {
      const Json* tc = at_pointer(s, "/tags/timecode");
      if (tc && tc->is_string()) {
        p.timecodeStart = tc->get<std::string>();
        break;
      }
    }
  // Each lookup covers stream and container before the next key is tried, so a QuickTime key on
  // the container wins over a plain "make" on the stream.
  auto make = ffprobe_tag(doc, v, "com.apple.quicktime.make");
  if (!make) make = ffprobe_tag(doc, v, "make");
  auto model = ffprobe_tag(doc, v, "com.apple.quicktime.model");
  if (!model) model = ffprobe_tag(doc, v, "model");
  p.camera = camera_text(make, model);
  p.lens = ffprobe_tag(doc, v, "com.apple.quicktime.camera.lens_model");
  if (!p.lens) p.lens = ffprobe_tag(doc, v, "lens_model");
  return p;
}

}  // namespace novra::assets::probe
