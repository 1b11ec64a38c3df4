#pragma once
// Still-image header readers: each reads only what the header says (pixel
// size, bit depth, channels, alpha, a colour-space name) from the bytes at
// the head of the file, and gives nothing when the header is unusable.
// PNG, JPEG, PSD and ICC values are big-endian; EXR and TGA little-endian.
#include <optional>
#include <string>
#include <string_view>

#include "novra-assets/probe/bytes.hpp"
#include "novra-assets/probe/record.hpp"

namespace novra::assets::probe {

std::optional<MediaProbe> png_probe(Bytes head);
std::optional<MediaProbe> jpeg_probe(Bytes head);
std::optional<MediaProbe> exr_probe(Bytes head);
std::optional<MediaProbe> hdr_probe(Bytes head);
std::optional<MediaProbe> psd_probe(Bytes head);
std::optional<MediaProbe> tga_probe(Bytes head);

// The profile's "desc" tag text ("desc" or "mluc" type).
std::optional<std::string> icc_description(Bytes profile);
std::string icc_colour_name(std::string_view description);

}  // namespace novra::assets::probe
