/*
 * Wraps libsodium for the handshake and transport code: key generation, DH, the two AEADs, random
 * bytes, comparison and wiping. crypto_ready has to succeed before the other functions are used.
 * The AEAD functions write straight into the caller's buffer and check no capacity, so its size is
 * the caller's duty.
 */
#include "novra-tunnel/noise/primitives.hpp"

#include <sodium.h>

#include <cassert>
#include <cstring>

namespace novra::tunnel::noise {

namespace {

// Bytes 0 to 3 stay zero and the counter fills 4 to 11, so counter 1 sets only n[4].
std::array<std::uint8_t, 12> nonce_of(std::uint64_t counter) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = std::uint8_t(counter >> (8 * i));
  return n;
}

}  // namespace

bool crypto_ready() {
  // sodium_init returns 1 when the library was already initialised, which counts as ready too. The
  // static runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

KeyPair generate_keypair() {
  KeyPair kp;
  random_bytes(kp.priv);
  // Clamping as X25519 does it, so that the stored private key is canonical.
  kp.priv[0] &= 248;
  // Clears the top bit and sets the one below it: 0xff becomes 0x7f, 0x00 becomes 0x40.
  kp.priv[31] = (kp.priv[31] & 127) | 64;
  kp.pub = public_key_of(kp.priv);
  return kp;
}

Key32 public_key_of(const Key32& priv) {
  Key32 pub;
  crypto_scalarmult_curve25519_base(pub.data(), priv.data());
  return pub;
}

std::optional<Key32> x25519(const Key32& priv, const Key32& pub) {
  Key32 shared;
  // libsodium reports an all-zero result as failure, so callers must test the optional before
  // using the secret.
  if (crypto_scalarmult_curve25519(shared.data(), priv.data(), pub.data()) != 0) return std::nullopt;
  return shared;
}

// A key and counter pair must not seal two different messages, since ChaCha20 would repeat its
// keystream.
void aead_seal(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> plain,
               std::span<const std::uint8_t> ad, std::uint8_t* out) {
  auto nonce = nonce_of(counter);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(), ad.size(), nullptr,
                                            nonce.data(), key.data());
}

bool aead_open(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> sealed,
               std::span<const std::uint8_t> ad, std::uint8_t* out) {
  // Anything shorter than a tag has no plaintext length: size minus 16 would wrap around.
  if (sealed.size() < kAeadTag) return false;
  auto nonce = nonce_of(counter);
  unsigned long long len = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                   ad.size(), nonce.data(), key.data()) == 0;
}

// The 24-byte nonce is long enough to be drawn at random, so no counter is needed here.
void xaead_seal(const Key32& key, std::span<const std::uint8_t, 24> nonce, std::span<const std::uint8_t> plain,
                std::span<const std::uint8_t> ad, std::uint8_t* out) {
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(), ad.size(), nullptr,
                                             nonce.data(), key.data());
}

bool xaead_open(const Key32& key, std::span<const std::uint8_t, 24> nonce, std::span<const std::uint8_t> sealed,
                std::span<const std::uint8_t> ad, std::uint8_t* out) {
  if (sealed.size() < kAeadTag) return false;
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                    ad.size(), nonce.data(), key.data()) == 0;
}

void random_bytes(std::span<std::uint8_t> out) { randombytes_buf(out.data(), out.size()); }

std::uint32_t random_u32() { return randombytes_random(); }

bool equal_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The sizes are compared first because sodium_memcmp reads a.size() bytes from both runs.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Unlike a plain memset, sodium_memzero is not optimised away when the buffer is never read again.
void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace novra::tunnel::noise
