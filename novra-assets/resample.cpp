/*
 * Scales an RGBA picture in two passes, across and then down, which costs far less than weighing a
 * two-dimensional block of source pixels for each output pixel. axis_weights works out once per
 * axis which source pixels feed each output pixel and how strongly; resample_triangle then applies
 * the horizontal table to each source row and the vertical table to the narrowed rows. The
 * intermediate stays in floats, so values are rounded to bytes just once, at the end.
 */
#include "novra-assets/resample.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace novra::assets {

namespace {

// The source pixels and weights that make up each output pixel along one axis.
struct AxisWeights {
  // The taps of all output pixels lie end to end in source and weight, which run in parallel;
  // output pixel o owns count[o] entries from first[o].
  std::vector<std::uint32_t> first;  // per output pixel: index into taps
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> source;  // source index of each tap
  std::vector<float> weight;
};

AxisWeights axis_weights(std::uint32_t in, std::uint32_t out) {
  AxisWeights w;
  w.first.resize(out);
  w.count.resize(out);
  const double scale = static_cast<double>(in) / out;
  // Enlarging keeps a radius of 1, which blends neighbouring pixels linearly.
  const double radius = std::max(1.0, scale);
  std::vector<float> row;
  for (std::uint32_t o = 0; o < out; ++o) {
    // Pixel centres sit at half positions. Shrinking 4 to 2 gives scale and radius 2 and a first
    // centre of 0.5, so taps -1 to 2 weigh 0.25, 0.75, 0.75, 0.25, or 0.125, 0.375, 0.375, 0.125
    // once divided by their total of 2. Tap -1 is clamped to pixel 0, which is then listed twice.
    const double center = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(center - radius)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(center + radius)) - 1;
    w.first[o] = static_cast<std::uint32_t>(w.source.size());
    double total = 0;
    const std::size_t start = w.weight.size();
    for (std::int64_t i = lo; i <= hi; ++i) {
      const double t = 1.0 - std::abs(static_cast<double>(i) - center) / radius;
      if (t <= 0) continue;
      // Edge pixels stand in for the ones beyond the edge.
      const auto clamped = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{in} - 1));
      w.source.push_back(clamped);
      w.weight.push_back(static_cast<float>(t));
      total += t;
    }
    if (w.weight.size() == start) {  // a lone pixel exactly between taps
      w.source.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center), 0, in - 1)));
      w.weight.push_back(1.0f);
      total = 1.0;
    }
    // Weights that sum to 1 keep a flat area at its own value, also at the edges.
    for (std::size_t k = start; k < w.weight.size(); ++k) w.weight[k] = static_cast<float>(w.weight[k] / total);
    w.count[o] = static_cast<std::uint32_t>(w.weight.size() - start);
  }
  return w;
}

// Adding a half makes the truncating cast round to nearest; clamping first keeps the cast within a
// byte's range.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

RgbaPicture resample_triangle(const RgbaPicture& source, std::uint32_t width, std::uint32_t height) {
  // A source side of 0 would leave axis_weights no pixel to clamp to.
  assert(width >= 1 && height >= 1 && source.width >= 1 && source.height >= 1);
  const AxisWeights across = axis_weights(source.width, width);
  const AxisWeights down = axis_weights(source.height, height);

  // Rows first, into floats: every source row, narrowed to the new width.
  std::vector<float> narrow(std::size_t{width} * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    // Widening the first factor makes the whole product size_t arithmetic, so large pictures do
    // not wrap at 32 bits.
    const std::uint8_t* in = source.pixels.data() + std::size_t{y} * source.width * 4;
    float* out = narrow.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      float acc[4] = {0, 0, 0, 0};
      const std::uint32_t first = across.first[x];
      for (std::uint32_t k = 0; k < across.count[x]; ++k) {
        const std::uint8_t* p = in + std::size_t{across.source[first + k]} * 4;
        const float w = across.weight[first + k];
        acc[0] += p[0] * w, acc[1] += p[1] * w, acc[2] += p[2] * w, acc[3] += p[3] * w;
      }
      out[0] = acc[0], out[1] = acc[1], out[2] = acc[2], out[3] = acc[3];
    }
  }

  RgbaPicture result;
  result.width = width;
  result.height = height;
  result.pixels.resize(std::size_t{width} * height * 4);
  std::vector<float> acc(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const std::uint32_t first = down.first[y];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float w = down.weight[first + k];
      const float* row = narrow.data() + std::size_t{down.source[first + k]} * width * 4;
      // Adds a whole weighted row at a time, so memory is walked in order rather than down
      // columns.
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += row[i] * w;
    }
    std::uint8_t* out = result.pixels.data() + std::size_t{y} * width * 4;
    for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
  }
  return result;
}

}  // namespace novra::assets
