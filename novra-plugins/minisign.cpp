/*
 * Reads minisign public keys and signature files into fixed-size arrays and checks signatures with
 * libsodium. Both parsers cut the text with lines_of(), decode the Base64 lines and compare the
 * decoded length before copying from fixed offsets. They check form only; whether a signature
 * holds is decided by minisign_verify(), which takes what the two parsers returned.
 */
#include "novra-plugins/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "novra-core/base64.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins {
namespace {

// The views point into `text`, so they hold only as long as the caller's buffer does. Blank lines
// at the end are dropped while those in between stay: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // npos + 1 wraps to 0, so going on would remove nothing and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && core::unicode_trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// Bad Base64 fails as `kind`: a key's or a signature's fault.
std::expected<std::vector<std::uint8_t>, InstallError> base64(std::string_view text, InstallError::Kind kind) {
  const auto bytes = core::base64_decode(core::unicode_trim(text));
  if (!bytes) return std::unexpected(InstallError{kind, "invalid Base64 in the key or signature", {}});
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::unexpected<InstallError> key_invalid(std::string text) {
  return std::unexpected(InstallError{InstallError::Kind::SigningKeyInvalid, std::move(text), {}});
}
std::unexpected<InstallError> signature_unreadable(std::string text) {
  return std::unexpected(InstallError{InstallError::Kind::SignatureUnreadable, std::move(text), {}});
}

bool ensure_sodium() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative result is
  // a failure; the static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<MinisignPublicKey, InstallError> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty()) return key_invalid("empty public key");
  std::string_view key_line = lines.back();
  if (lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with("untrusted comment:")))
    return key_invalid("not a minisign public key");
  const auto raw = TRY(base64(key_line, InstallError::Kind::SigningKeyInvalid));
  // 42 bytes: 2 of algorithm, 8 of key id, 32 of key.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    return key_invalid("not an Ed25519 minisign public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, InstallError> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return signature_unreadable("a minisign signature has four lines");
  const auto raw = TRY(base64(lines[1], InstallError::Kind::SignatureUnreadable));
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature, at offsets 0, 2 and 10.
  if (raw.size() != 74) return signature_unreadable("signature has the wrong length");
  const auto global = TRY(base64(lines[3], InstallError::Kind::SignatureUnreadable));
  if (global.size() != 64) return signature_unreadable("global signature has the wrong length");
  MinisignSignature sig;
  std::memcpy(sig.algorithm.data(), raw.data(), 2);
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  // 17 is the length of "trusted comment: ". The rest stays untrimmed, since the global signature
  // covers it byte for byte.
  sig.trusted_comment = std::string(lines[2].substr(17));
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data,
                     MinisignForms forms) {
  if (!ensure_sodium()) return false;
  // The id only tells which key the signature names; the proof lies in the checks below.
  if (sig.key_id != key.key_id) return false;
  const bool prehashed = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'D';
  const bool legacy = sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd';
  if (!prehashed && !(legacy && forms == MinisignForms::prehashed_or_legacy)) return false;
  if (prehashed) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
      return false;
  } else if (crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data()) != 0) {
    return false;
  }
  // The second signature covers the 64 signature bytes followed by the trusted comment, in that
  // order, so a comment altered or taken from another signature fails here.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) == 0;
}

}  // namespace novra::plugins
