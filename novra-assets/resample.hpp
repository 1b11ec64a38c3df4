#pragma once
// Resampling of the 8-bit RGBA working picture with a triangle filter, each
// channel on its own (alpha included, colour not premultiplied). Shrinking
// widens the filter to the scale, so every source pixel is weighed.
#include "novra-assets/raster.hpp"

namespace novra::assets {

// `width` and `height` are at least 1; the source has at least one pixel.
RgbaPicture resample_triangle(const RgbaPicture& source, std::uint32_t width, std::uint32_t height);

}  // namespace novra::assets
