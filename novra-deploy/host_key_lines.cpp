/*
 * Extracts host keys from OpenSSH's line output and computes their fingerprints. A line that lacks
 * fields or has an undecodable key is dropped without an error, so an empty result can mean no
 * output or no usable line.
 */
#include "novra-deploy/host_key_lines.hpp"

#include "novra-core/base64.hpp"
#include "platform/sha256.hpp"

namespace novra::deploy {

std::optional<std::string> host_key_fingerprint(std::string_view base64) {
  auto blob = core::base64_decode(base64);
  if (!blob || blob->empty()) return std::nullopt;
  const auto digest = platform::sha256(*blob);
  // A 32-byte digest encodes to 44 characters ending in one "="; without it the 43 left match the
  // form OpenSSH prints.
  std::string text = core::base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::vector<HostKey> host_keys_of_lines(std::string_view text) {
  std::vector<HostKey> out;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      auto blank = line.find_first_of(" \t");
      // A blank at position 0 is a leading or repeated one and adds no field, so "a  b" gives two
      // fields.
      if (blank != 0) fields.push_back(line.substr(0, blank));
      if (blank == std::string_view::npos) break;
      line.remove_prefix(blank + 1);
    }
    // "<hosts> <type> <key> [comment]"; a marker such as @revoked comes first.
    if (fields.size() < 3 || fields[0].front() == '@') continue;
    auto fingerprint = host_key_fingerprint(fields[2]);
    if (!fingerprint) continue;
    out.push_back(HostKey{std::string(fields[1]), std::string(fields[2]), std::move(*fingerprint)});
  }
  return out;
}

}  // namespace novra::deploy
