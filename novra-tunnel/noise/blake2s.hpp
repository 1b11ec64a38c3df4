#pragma once
// BLAKE2s (RFC 7693), keyed or not, with any digest length from 1 to 32
// bytes: the hash, the MACs and, through HMAC, the key derivation of the
// WireGuard handshake.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace novra::tunnel::noise {

class Blake2s {
 public:
  // `out_len` 1..32, `key` at most 32 bytes (empty: unkeyed).
  explicit Blake2s(std::size_t out_len = 32, std::span<const std::uint8_t> key = {});
  void update(std::span<const std::uint8_t> data);
  // Writes out_len bytes.
  void finish(std::span<std::uint8_t> out);

 private:
  void compress(bool last);

  std::array<std::uint32_t, 8> h_{};
  std::array<std::uint32_t, 2> t_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  std::size_t out_len_;
};

using Hash32 = std::array<std::uint8_t, 32>;
using Mac16 = std::array<std::uint8_t, 16>;

// HASH(a || b || ...) with a 32-byte digest.
Hash32 blake2s_256(std::initializer_list<std::span<const std::uint8_t>> parts);
// MAC(key, input): keyed BLAKE2s with a 16-byte digest.
Mac16 blake2s_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input);
// HMAC-BLAKE2s-256 (RFC 2104 with a 64-byte block).
Hash32 hmac_blake2s(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace novra::tunnel::noise
