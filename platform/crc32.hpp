#pragma once
// CRC-32 (the ISO-HDLC polynomial of zlib, gzip and 7z), in one call or fed
// in pieces.
#include <cstdint>
#include <span>

namespace novra::platform {

class Crc32 {
 public:
  void update(std::span<const std::uint8_t> bytes);
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 0;
};

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

}  // namespace novra::platform
