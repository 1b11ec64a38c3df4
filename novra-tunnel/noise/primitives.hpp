#pragma once
// The primitives of the WireGuard handshake and transport besides BLAKE2s:
// X25519 and the two ChaCha20-Poly1305 AEADs, from libsodium.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace novra::tunnel::noise {

using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kAeadTag = 16;

struct KeyPair {
  Key32 priv{};
  Key32 pub{};
};

// Initialises libsodium once; false when it cannot start.
[[nodiscard]] bool crypto_ready();
KeyPair generate_keypair();
Key32 public_key_of(const Key32& priv);
// DH(priv, pub); none when the result is the all-zero point (a low-order public key).
std::optional<Key32> x25519(const Key32& priv, const Key32& pub);

// ChaCha20-Poly1305 with the 96-bit nonce 0^32 || little-endian counter.
// `out` must hold plain.size() + 16 bytes.
void aead_seal(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> plain,
               std::span<const std::uint8_t> ad, std::uint8_t* out);
// `out` must hold sealed.size() - 16 bytes; false when the tag does not match.
[[nodiscard]] bool aead_open(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> sealed,
                             std::span<const std::uint8_t> ad, std::uint8_t* out);
void xaead_seal(const Key32& key, std::span<const std::uint8_t, 24> nonce, std::span<const std::uint8_t> plain,
                std::span<const std::uint8_t> ad, std::uint8_t* out);
[[nodiscard]] bool xaead_open(const Key32& key, std::span<const std::uint8_t, 24> nonce,
                              std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> ad,
                              std::uint8_t* out);
void random_bytes(std::span<std::uint8_t> out);
std::uint32_t random_u32();
// Constant-time equality of two byte runs of the same length.
bool equal_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
void wipe(std::span<std::uint8_t> bytes);

}  // namespace novra::tunnel::noise
