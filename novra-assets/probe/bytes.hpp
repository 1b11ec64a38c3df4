#pragma once
// Bounds-checked reads of big- and little-endian integers from header bytes,
// shared by the box, image and AVI readers.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace novra::assets::probe {

using Bytes = std::span<const std::uint8_t>;

inline bool has(Bytes b, std::size_t off, std::size_t n) { return off <= b.size() && n <= b.size() - off; }

inline std::uint16_t be16(Bytes b, std::size_t o) { return static_cast<std::uint16_t>(b[o] << 8 | b[o + 1]); }
inline std::uint32_t be32(Bytes b, std::size_t o) {
  return std::uint32_t{b[o]} << 24 | std::uint32_t{b[o + 1]} << 16 | std::uint32_t{b[o + 2]} << 8 | b[o + 3];
}
inline std::uint64_t be64(Bytes b, std::size_t o) { return std::uint64_t{be32(b, o)} << 32 | be32(b, o + 4); }
inline std::uint16_t le16(Bytes b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8); }
inline std::uint32_t le32(Bytes b, std::size_t o) {
  return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 | std::uint32_t{b[o + 3]} << 24;
}

inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline bool starts_with(Bytes b, std::string_view prefix) { return as_text(b).starts_with(prefix); }

// Big-endian UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16be_lossy(Bytes b);

}  // namespace novra::assets::probe
