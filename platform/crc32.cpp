#include "platform/crc32.hpp"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace novra::platform {

void Crc32::update(std::span<const std::uint8_t> bytes) {
  // zlib takes a 32-bit length: feed larger spans in slices.
  constexpr std::size_t kSlice = std::numeric_limits<uInt>::max();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kSlice);
    value_ = static_cast<std::uint32_t>(::crc32(value_, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  Crc32 c;
  c.update(bytes);
  return c.value();
}

}  // namespace novra::platform
