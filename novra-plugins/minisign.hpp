#pragma once
// Verification of minisign signatures: the prehashed form ("ED", Ed25519 over
// the BLAKE2b-512 digest of the data) and, where the caller admits it, the
// legacy form ("Ed", Ed25519 over the data itself); the trusted comment is
// covered by the global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "novra-plugins/package.hpp"

namespace novra::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file (comment line, then the key), or the key line alone.
// Failures are InstallError::Kind::SigningKeyInvalid.
[[nodiscard]] std::expected<MinisignPublicKey, InstallError> parse_minisign_public_key(std::string_view text);
// The text of a signature file: four lines.
// Failures are InstallError::Kind::SignatureUnreadable.
[[nodiscard]] std::expected<MinisignSignature, InstallError> parse_minisign_signature(std::string_view text);
// Chip packages accept the prehashed form alone; update packages both.
enum class MinisignForms : std::uint8_t { prehashed_only, prehashed_or_legacy };

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data, MinisignForms forms = MinisignForms::prehashed_only);

}  // namespace novra::plugins
