#pragma once
// Our own ISO base media / QuickTime box reader: top-level box headers are
// walked by seeking, and only the whole `moov` box (at most 64 MiB) is read.
// Every integer in a box is big-endian; a box of size 1 carries a 64-bit size
// after its type, a box of size 0 runs to the end of its container.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-assets/probe/bytes.hpp"
#include "novra-assets/probe/record.hpp"

namespace novra::assets::probe {

inline constexpr std::uint64_t kMoovLimit = 64ull * 1024 * 1024;

struct Mp4Box {
  std::string type;  // the 4 type bytes
  Bytes payload;
};

struct MetaItem {
  std::string key;
  std::string value;
  bool operator==(const MetaItem&) const = default;
};

// Stops quietly at the first box that is short, too small for its header or
// runs past the range.
std::vector<Mp4Box> mp4_list_boxes(Bytes range);
std::optional<Bytes> mp4_find_box(Bytes range, std::string_view type);

std::vector<MetaItem> mp4_meta_items(Bytes meta_payload);
std::string mp4_video_codec_name(Bytes type);
std::string mp4_audio_codec_name(Bytes type);
std::optional<std::string> mp4_colr_name(Bytes colr_payload);
std::uint64_t mp4_stts_frames(Bytes stts_payload);
std::optional<std::uint64_t> mp4_first_chunk_offset(Bytes stbl_payload);
std::string mp4_timecode_text(std::uint32_t counter, std::uint32_t rate, bool drop_frame);

// `fd` is an open file, read with pread only. Nothing when the structure
// cannot be read or no video track has a sample description.
std::optional<MediaProbe> mp4_read_probe(int fd, std::string_view ext);

}  // namespace novra::assets::probe
