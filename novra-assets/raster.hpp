#pragma once
// Decoded pictures as they leave a decoder, before they become the 8-bit RGBA
// working picture of the thumbnail maker.
#include <cstdint>
#include <vector>

namespace novra::assets {

enum class SampleType : std::uint8_t { u8, u16, f32 };

struct RasterPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::u8;
  // Rows top to bottom, samples interleaved, in native byte order.
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  std::vector<float> f32;
};

// Every source becomes this: 8-bit RGBA, not premultiplied.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decoded pixel data beyond this is refused before it is allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = 536870912;  // 512 MiB

}  // namespace novra::assets
