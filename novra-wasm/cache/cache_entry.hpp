#pragma once
// One file of the compiled-module cache.
//
//   offset  size  field
//        0     8  magic "NVWCACHE"
//        8     4  entry format version (1), little-endian
//       12     4  zero
//       16    32  build id of the runtime that wrote it
//       48    32  SHA-256 of the module's binary
//       80     8  length of the serialised module
//       88     8  length of the zstd payload that follows
//       96    32  SHA-256 of that payload
//      128     n  payload: the serialised module, zstd-compressed
//
// Anything that does not match exactly (another build, another module, a
// short or damaged file) is refused, and the caller treats it as a miss.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "novra-wasm/error.hpp"
#include "platform/sha256.hpp"

namespace novra::wasm::cache {

using Digest = platform::Sha256Digest;

inline constexpr size_t kEntryHeaderSize = 128;
inline constexpr uint64_t kMaxSerialisedBytes = 1ull << 31;

struct EntryKey {
  Digest build_id{};
  Digest module_hash{};
};

std::vector<uint8_t> encode_entry(const EntryKey& key, std::span<const uint8_t> serialised, int zstd_level = 3);
// The serialised module, or Malformed saying why the file is refused.
[[nodiscard]] std::expected<std::vector<uint8_t>, Error> decode_entry(const EntryKey& key, std::span<const uint8_t> file);

}  // namespace novra::wasm::cache
