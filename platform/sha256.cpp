/*
 * Wraps an OpenSSL digest context for hashing in pieces and offers one-shot functions beside it.
 * The string overloads and the hex forms forward to the byte versions, and digest() works on a
 * copy so that the running state survives.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <cassert>
#include <new>

#include "novra-core/hex.hpp"

namespace novra::platform {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Any failure to set up, not only lack of memory, surfaces as std::bad_alloc; ctx_ is already
  // constructed, so its deleter still frees the context.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1) throw std::bad_alloc();
}

Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is complete before the move replaces ctx_, so a throwing copy leaves this object as
  // it was.
  if (this != &other) *this = Sha256(other);
  return *this;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  // Moving leaves ctx_ null, so a moved-from object must be assigned to before it is fed again.
  assert(ctx_ && "update on a moved-from digest");
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::digest() const {
  // Finalising ends a context, hence the copy: after update("ab"), digest(), update("c"), the next
  // digest() is that of "abc".
  Sha256 copy(*this);
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy.ctx_.get(), out.data(), &len);
  assert(len == out.size() && "SHA-256 gives 32 bytes");
  return out;
}

std::string Sha256::digest_hex() const { return core::hex_lower(digest()); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return core::hex_lower(sha256(bytes)); }
std::string sha256_hex(std::string_view bytes) { return core::hex_lower(sha256(bytes)); }

}  // namespace novra::platform
