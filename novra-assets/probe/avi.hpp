#pragma once
// The AVI header reader: the main header and the first video stream's
// handler code from the first 64 KiB of a RIFF file (little-endian).
#include <optional>

#include "novra-assets/probe/bytes.hpp"
#include "novra-assets/probe/record.hpp"

namespace novra::assets::probe {

inline constexpr std::size_t kAviHeadLimit = 65536;

std::optional<MediaProbe> avi_probe_bytes(Bytes head);
// Reads at most 64 KiB from the start of the open file.
std::optional<MediaProbe> avi_probe(int fd);

}  // namespace novra::assets::probe
