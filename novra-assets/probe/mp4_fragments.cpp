/*
 * Sums sample counts and durations per track over movie fragments. mp4_trex_durations is read once
 * from mvex, and its result goes into each mp4_add_fragment call, which adds to the same totals. A
 * sample's duration comes from the trun record if present, else from tfhd, else from trex, else it
 * is 0.
 */
#include "novra-assets/probe/mp4_fragments.hpp"

#include "novra-assets/probe/mp4.hpp"

namespace novra::assets::probe {
namespace {

constexpr std::uint32_t kTfhdBaseOffset = 0x1, kTfhdDescription = 0x2, kTfhdDuration = 0x8;
constexpr std::uint32_t kTrunDataOffset = 0x1, kTrunFirstFlags = 0x4, kTrunDuration = 0x100, kTrunSize = 0x200,
                        kTrunFlags = 0x400, kTrunCompositionOffset = 0x800;

// The top byte is the version and is masked off. Callers check the size first.
std::uint32_t box_flags(Bytes b) { return be32(b, 0) & 0xFFFFFF; }

void add_run(Bytes trun, std::uint32_t default_duration, FragmentTrack& track) {
  if (trun.size() < 8) return;
  const std::uint32_t flags = box_flags(trun);
  const std::uint32_t count = be32(trun, 4);
  std::size_t pos = 8;
  if (flags & kTrunDataOffset) pos += 4;
  if (flags & kTrunFirstFlags) pos += 4;
  // Without durations per sample the count alone is enough: 30 samples at a default of 1001 add
  // 30030 ticks. The product is formed in 64 bits.
  if (!(flags & kTrunDuration)) {
    track.samples += count;
    track.duration += std::uint64_t{count} * default_duration;
    return;
  }
  // The duration comes first in each record, and each further field present adds 4 bytes to step
  // over: flags 0x300 give a stride of 8.
  std::size_t stride = 4;
  for (std::uint32_t f : {kTrunSize, kTrunFlags, kTrunCompositionOffset})
    if (flags & f) stride += 4;
  for (std::uint32_t i = 0; i < count && has(trun, pos, stride); ++i, pos += stride) {
    track.duration += be32(trun, pos);
    ++track.samples;
  }
}

}  // namespace

std::map<std::uint32_t, std::uint32_t> mp4_trex_durations(Bytes mvex) {
  std::map<std::uint32_t, std::uint32_t> out;
  for (const Mp4Box& box : mp4_list_boxes(mvex))
    if (box.type == "trex" && box.payload.size() >= 16) out[be32(box.payload, 4)] = be32(box.payload, 12);
  return out;
}

void mp4_add_fragment(Bytes moof, const std::map<std::uint32_t, std::uint32_t>& trex_durations, FragmentTotals& totals) {
  for (const Mp4Box& traf : mp4_list_boxes(moof)) {
    if (traf.type != "traf") continue;
    auto tfhd = mp4_find_box(traf.payload, "tfhd");
    if (!tfhd || tfhd->size() < 8) continue;
    const std::uint32_t flags = box_flags(*tfhd);
    const std::uint32_t track_id = be32(*tfhd, 4);
    std::uint32_t default_duration = 0;
    if (auto it = trex_durations.find(track_id); it != trex_durations.end()) default_duration = it->second;
    // Optional fields lie in flag order, so those before the duration must be skipped to find it.
    std::size_t pos = 8;
    if (flags & kTfhdBaseOffset) pos += 8;
    if (flags & kTfhdDescription) pos += 4;
    if ((flags & kTfhdDuration) && has(*tfhd, pos, 4)) default_duration = be32(*tfhd, pos);
    // Creates a zeroed entry on first sight of a track; later fragments add to it.
    FragmentTrack& track = totals[track_id];
    for (const Mp4Box& box : mp4_list_boxes(traf.payload))
      if (box.type == "trun") add_run(box.payload, default_duration, track);
  }
}

std::uint64_t mp4_mehd_duration(Bytes mvex) {
  auto mehd = mp4_find_box(mvex, "mehd");
  if (!mehd || mehd->empty()) return 0;
  if ((*mehd)[0] == 1) return mehd->size() >= 12 ? be64(*mehd, 4) : 0;
  return mehd->size() >= 8 ? be32(*mehd, 4) : 0;
}

}  // namespace novra::assets::probe
