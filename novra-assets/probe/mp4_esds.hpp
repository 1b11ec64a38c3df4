#pragma once
// The channel count that an MPEG-4 audio track states in its elementary
// stream descriptor (`esds`): the channel configuration of the
// AudioSpecificConfig. Writers put 2 in the sample entry's own channel field
// whatever the stream holds, so this is the count to believe for AAC.
#include <cstdint>
#include <optional>

#include "novra-assets/probe/bytes.hpp"

namespace novra::assets::probe {

// `esds` is the box payload (version and flags first). Nothing when the
// descriptors are cut short, the stream is not MPEG-4 or MPEG-2 AAC audio, or
// the configuration leaves the layout to the stream (channel configuration 0).
std::optional<std::uint32_t> mp4_esds_channels(Bytes esds);

}  // namespace novra::assets::probe
