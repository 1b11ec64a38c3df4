/*
 * Computes SHA-256 through OpenSSL's one-shot EVP call and renders a digest as 64 lowercase hex
 * characters.
 */
#include "novra-wasm/cache/digest.hpp"

#include <openssl/evp.h>

namespace novra::wasm::cache {

Digest sha256(std::span<const uint8_t> bytes) {
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string to_hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (uint8_t b : d) {
    // High nibble first, so the byte 0x2a becomes "2a".
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

}  // namespace novra::wasm::cache
