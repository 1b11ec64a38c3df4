#pragma once
// The one description of a probed video or image file, shared by the probe
// command and ingest (which stores its JSON with each item), and the helpers
// every header reader uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace novra::assets::probe {

struct AudioProbe {
  std::string codec;
  std::optional<std::uint32_t> sampleRate;
  std::optional<std::uint32_t> channels;
  bool operator==(const AudioProbe&) const = default;
};

// Nobody looked for audio / looked and found none / the first audio track.
struct AudioUnknown {
  bool operator==(const AudioUnknown&) const = default;
};
struct NoAudio {
  bool operator==(const NoAudio&) const = default;
};
using AudioField = std::variant<AudioUnknown, NoAudio, AudioProbe>;

struct MediaProbe {
  std::string kind;  // "image" or "video"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> format;
  std::optional<std::uint32_t> bitDepth;
  std::optional<std::uint32_t> channels;
  std::optional<bool> alpha;
  std::optional<std::string> colorSpace;
  std::optional<double> durationSec;
  std::optional<std::uint64_t> frames;
  std::optional<double> fps;
  std::optional<std::string> videoCodec;
  AudioField audio;
  std::optional<std::string> timecodeStart;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::string> colour;
  std::string probedBy = "header";
  bool operator==(const MediaProbe&) const = default;
};

MediaProbe media_probe_base(std::string_view kind, std::string_view format);

// Compact JSON, members in record order, unset ones left out.
std::string media_probe_to_json(const MediaProbe& p);

// The header record fills what ffprobe left unset.
MediaProbe media_probe_merge(const MediaProbe& header, const MediaProbe& ffprobe);

double snap_frame_rate(double rate);
// H.273 colour primaries and transfer code points to a display name.
std::optional<std::string> colour_name_from_codes(std::uint32_t primaries, std::uint32_t transfer);

// Rounds halves away from zero and saturates into the unsigned 64-bit range.
std::uint64_t round_to_u64(double v);
// Make and model joined the way cameras are shown.
std::optional<std::string> camera_text(const std::optional<std::string>& make, const std::optional<std::string>& model);

}  // namespace novra::assets::probe
