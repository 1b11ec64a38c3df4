#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "novra-assets/thumb.hpp"

namespace novra::assets {

namespace {

std::uint8_t byte_of(float v) {
  if (std::isnan(v)) return 0;
  if (v < 0.0f) return 0;
  if (v > 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t tonemap_exact(float c) {
  if (std::isnan(c) || c < 0.0f) c = 0.0f;
  const float t = c / (c + 1.0f);
  const float g = std::pow(t, 0.45454544f);
  return byte_of(g * 255.0f + 0.5f);
}

// The mapping only grows with c, so it is constant over most runs of floats
// that share their top 16 bits. Those runs are answered from a table; the few
// runs where the byte changes are computed exactly.
class TonemapTable {
 public:
  static constexpr std::uint16_t kMixed = 0xFFFF;
  TonemapTable() : bucket_(65536) {
    for (std::uint32_t k = 0; k < 65536; ++k) {
      const float lo = std::bit_cast<float>(k << 16);
      const float hi = std::bit_cast<float>((k << 16) | 0xFFFFu);
      const std::uint8_t a = tonemap_exact(lo);
      const std::uint8_t b = tonemap_exact(hi);
      // Negative, infinite and not-a-number patterns map to 0 throughout.
      bucket_[k] = a == b ? a : kMixed;
    }
  }
  std::uint8_t operator()(float c) const {
    const std::uint16_t v = bucket_[std::bit_cast<std::uint32_t>(c) >> 16];
    return v == kMixed ? tonemap_exact(c) : static_cast<std::uint8_t>(v);
  }

 private:
  std::vector<std::uint16_t> bucket_;
};

const TonemapTable& table() {
  static const TonemapTable instance;
  return instance;
}

std::uint8_t alpha_byte(float a) {
  if (std::isnan(a)) return 0;
  a = std::clamp(a, 0.0f, 1.0f);
  return byte_of(a * 255.0f + 0.5f);
}

}  // namespace

std::uint8_t tonemap_channel(float c) { return table()(c); }

RgbaPicture tonemap_hdr(const RasterPicture& picture) {
  const TonemapTable& map = table();
  RgbaPicture out;
  out.width = picture.width;
  out.height = picture.height;
  const std::size_t n = std::size_t{picture.width} * picture.height;
  out.pixels.resize(n * 4);
  const std::size_t step = picture.channels;
  const float* in = picture.f32.data();
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, in += step, o += 4) {
    if (step >= 3) {
      o[0] = map(in[0]), o[1] = map(in[1]), o[2] = map(in[2]);
    } else {
      o[0] = o[1] = o[2] = map(in[0]);
    }
    o[3] = step == 4 ? alpha_byte(in[3]) : (step == 2 ? alpha_byte(in[1]) : 255);
  }
  return out;
}

}  // namespace novra::assets
