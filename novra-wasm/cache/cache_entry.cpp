/*
 * Packs serialised bytes into a cache entry, a fixed header followed by one zstd frame, and
 * unpacks such an entry again. The header ties the entry to a build and a module and records both
 * sizes and a checksum. Decoding compares all of these before it decompresses, and each mismatch
 * returns a Malformed error with its own message.
 */
#include "novra-wasm/cache/cache_entry.hpp"

#include <zstd.h>

#include <cstring>

#include <fmt/format.h>

namespace novra::wasm::cache {
namespace {

constexpr char kMagic[8] = {'N', 'V', 'W', 'C', 'A', 'C', 'H', 'E'};
// Must rise when the header layout changes, so that decoding refuses entries in the old layout.
constexpr uint32_t kFormatVersion = 1;

// Does no bounds check: the buffer must already hold at + sizeof v bytes. memcpy also keeps
// unaligned offsets legal.
template <typename T>
void put(std::vector<uint8_t>& out, size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);  // the host is little-endian, as the format
}

template <typename T>
T get(std::span<const uint8_t> in, size_t at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

}  // namespace

std::vector<uint8_t> encode_entry(const EntryKey& key, std::span<const uint8_t> serialised, int zstd_level) {
  size_t bound = ZSTD_compressBound(serialised.size());
  std::vector<uint8_t> out(kEntryHeaderSize + bound);
  size_t n = ZSTD_compress(out.data() + kEntryHeaderSize, bound, serialised.data(), serialised.size(), zstd_level);
  // With a buffer of ZSTD_compressBound bytes compression cannot fail.
  if (ZSTD_isError(n)) return {};
  // Cut to the real length before hashing, because the checksum runs to the end of the buffer and
  // decoding wants the payload to be exactly n bytes.
  out.resize(kEntryHeaderSize + n);
  // Fixed offsets: magic 0, version 8, a zero word 12, build id 16, module hash 48, raw size 80,
  // packed size 88, checksum 96 to 127. decode_entry reads the same numbers, so change both
  // together.
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  put<uint32_t>(out, 8, kFormatVersion);
  put<uint32_t>(out, 12, 0);
  std::memcpy(out.data() + 16, key.build_id.data(), 32);
  std::memcpy(out.data() + 48, key.module_hash.data(), 32);
  put<uint64_t>(out, 80, serialised.size());
  put<uint64_t>(out, 88, n);
  Digest sum = platform::sha256(std::span<const uint8_t>(out).subspan(kEntryHeaderSize));
  std::memcpy(out.data() + 96, sum.data(), 32);
  return out;
}

std::expected<std::vector<uint8_t>, Error> decode_entry(const EntryKey& key, std::span<const uint8_t> file) {
  // Comes first, since the reads of header fields below do not check the length.
  if (file.size() < kEntryHeaderSize) return std::unexpected(Error{ErrorKind::Malformed, "cache entry is truncated"});
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
    return std::unexpected(Error{ErrorKind::Malformed, "not a cache entry"});
  if (get<uint32_t>(file, 8) != kFormatVersion || get<uint32_t>(file, 12) != 0)
    return std::unexpected(Error{ErrorKind::Malformed, "cache entry has another format version"});
  if (std::memcmp(file.data() + 16, key.build_id.data(), 32) != 0)
    return std::unexpected(Error{ErrorKind::Malformed, "cache entry was written by another build"});
  if (std::memcmp(file.data() + 48, key.module_hash.data(), 32) != 0)
    return std::unexpected(Error{ErrorKind::Malformed, "cache entry is for another module"});
  uint64_t raw_size = get<uint64_t>(file, 80);
  uint64_t packed_size = get<uint64_t>(file, 88);
  auto payload = file.subspan(kEntryHeaderSize);
  // Exact match: a cut-off payload and extra bytes at the end are both refused.
  if (packed_size != payload.size()) return std::unexpected(Error{ErrorKind::Malformed, "cache entry has the wrong length"});
  if (std::memcmp(file.data() + 96, platform::sha256(payload).data(), 32) != 0)
    return std::unexpected(Error{ErrorKind::Malformed, "cache entry checksum mismatch"});
  // Checked before the output buffer is allocated, so the header's number cannot ask for more than
  // the limit.
  if (raw_size > kMaxSerialisedBytes) return std::unexpected(Error{ErrorKind::Malformed, "cache entry is implausibly large"});
  unsigned long long frame = ZSTD_getFrameContentSize(payload.data(), payload.size());
  // ZSTD_compress stores the content size in the frame, so an entry from encode_entry has it and
  // it equals the header's raw size.
  if (frame == ZSTD_CONTENTSIZE_ERROR || frame == ZSTD_CONTENTSIZE_UNKNOWN || frame != raw_size)
    return std::unexpected(Error{ErrorKind::Malformed, "cache entry payload is not a matching zstd frame"});
  std::vector<uint8_t> out(raw_size);
  size_t n = ZSTD_decompress(out.data(), out.size(), payload.data(), payload.size());
  if (ZSTD_isError(n) || n != raw_size)
    return std::unexpected(Error{ErrorKind::Malformed, fmt::format("cache entry payload does not decompress: {}",
                                                                   ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short")});
  return out;
}

}  // namespace novra::wasm::cache
