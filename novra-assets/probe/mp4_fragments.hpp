#pragma once
// What the movie fragments of a fragmented MP4 add to each track. Such a file
// keeps few or no samples in its `moov`: the sample durations sit in the
// `trun` boxes of every `moof`, with defaults in `tfhd` and in the `trex`
// boxes of `mvex`.
#include <cstdint>
#include <map>

#include "novra-assets/probe/bytes.hpp"

namespace novra::assets::probe {

struct FragmentTrack {
  std::uint64_t duration = 0;  // in the track's media time scale
  std::uint64_t samples = 0;
};

using FragmentTotals = std::map<std::uint32_t, FragmentTrack>;  // by track id

// The default sample duration of each track, from the `trex` boxes of `mvex`.
std::map<std::uint32_t, std::uint32_t> mp4_trex_durations(Bytes mvex);

// Adds one `moof` payload's track fragments to `totals`. A fragment box cut
// short adds what it could read.
void mp4_add_fragment(Bytes moof, const std::map<std::uint32_t, std::uint32_t>& trex_durations, FragmentTotals& totals);

// The `mehd` fragment duration (in the movie's time scale), 0 when absent.
std::uint64_t mp4_mehd_duration(Bytes mvex);

}  // namespace novra::assets::probe
