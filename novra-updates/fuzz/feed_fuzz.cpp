// libFuzzer target: the update feed, release versions and minisign keys and
// signatures, as a feed server or a tampered download could hand them over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "novra-plugins/minisign.hpp"
#include "novra-updates/update_feed.hpp"
#include "novra-updates/version_order.hpp"

// Feeds the same bytes in first as a whole feed, then as each single format, so the inner parsers
// are also reached by inputs that are no valid feed. Results are dropped: a run fails only by
// crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto entry = novra::updates::parse_update_feed(text)) {
    if (auto offered = novra::updates::parse_release_version(entry->version)) {
      auto running = novra::updates::parse_release_version("0.3.4");
      (void)novra::updates::compare_versions(*offered, *running);
      (void)novra::updates::compare_versions(*running, *offered);
    }
    // The key takes the signature's own id, so a difference between the two ids cannot be what
    // ends the verification.
    if (auto sig = novra::plugins::parse_minisign_signature(entry->signature)) {
      novra::plugins::MinisignPublicKey key;
      key.key_id = sig->key_id;
      (void)novra::plugins::minisign_verify(key, *sig, std::span(data, size),
                                            novra::plugins::MinisignForms::prehashed_or_legacy);
    }
  }
  if (auto v = novra::updates::parse_release_version(text)) (void)novra::updates::compare_versions(*v, *v);
  (void)novra::plugins::parse_minisign_public_key(text);
  if (auto sig = novra::plugins::parse_minisign_signature(text)) {
    novra::plugins::MinisignPublicKey key;
    key.key_id = sig->key_id;
    (void)novra::plugins::minisign_verify(key, *sig, std::span(data, size),
                                          novra::plugins::MinisignForms::prehashed_or_legacy);
  }
  (void)novra::updates::feed_address_for_build(text);
  // Zero lets libFuzzer keep the input in its corpus; -1 would bar it.
  return 0;
}
