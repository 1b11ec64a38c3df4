/*
 * Builds a DNS query for one name and record type, and reads the addresses out of the reply. Both
 * work on the bare message, without any transport framing, and the caller passes the same id and
 * type to both so that the reply can be matched to its query.
 */
#include "novra-tunnel/stack/dns_message.hpp"

#include <algorithm>

namespace novra::tunnel::stack {

namespace {

std::uint16_t be16(std::span<const std::uint8_t> m, std::size_t at) { return std::uint16_t(m[at] << 8 | m[at + 1]); }

// Skips a possibly compressed name; false when it runs off the message.
bool skip_name(std::span<const std::uint8_t> m, std::size_t& at) {
  // A name of at most 255 bytes has no more than 127 labels plus the closing zero, so the bound
  // ends only malformed names.
  for (int labels = 0; labels < 128; ++labels) {
    if (at >= m.size()) return false;
    std::uint8_t len = m[at];
    if (len == 0) {
      ++at;
      return true;
    }
    // A compression pointer ends the name, so its two bytes are stepped over and the target is
    // never followed.
    if ((len & 0xc0) == 0xc0) {
      if (at + 2 > m.size()) return false;
      at += 2;
      return true;
    }
    if (len & 0xc0) return false;
    // May step past the end; the check at the top of the loop catches that.
    at += 1 + len;
  }
  return false;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TunnelError> build_query(std::uint16_t id, std::string_view name,
                                                                  RecordType type) {
  // One trailing dot is dropped, so "a.bc." and "a.bc" both encode as 1 a 2 b c and a zero. A lone
  // "." becomes empty and is refused.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::unexpected(tunnel_error("invalid DNS name"));
  std::vector<std::uint8_t> q = {std::uint8_t(id >> 8), std::uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  while (true) {
    auto dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::unexpected(tunnel_error("invalid DNS name"));
    q.push_back(std::uint8_t(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  auto t = std::uint16_t(type);
  // The leading 0 closes the name; type and class IN follow.
  q.insert(q.end(), {0, std::uint8_t(t >> 8), std::uint8_t(t), 0, 1});
  return q;
}

Answer parse_answer(std::span<const std::uint8_t> m, std::uint16_t id, RecordType type) {
  // The status is set to Addresses only at the very end, so a reply cut short returns with the
  // default status.
  Answer out;
  if (m.size() < 12 || be16(m, 0) != id || !(m[2] & 0x80)) return out;
  std::uint8_t rcode = m[3] & 0x0f;
  if (rcode == 3) return {AnswerStatus::NoSuchName, {}};
  if (rcode != 0) return {AnswerStatus::ServerFailure, {}};
  std::uint16_t questions = be16(m, 4), answers = be16(m, 6);
  std::size_t at = 12;
  for (int i = 0; i < questions; ++i) {
    if (!skip_name(m, at) || at + 4 > m.size()) return out;
    at += 4;
  }
  for (int i = 0; i < answers; ++i) {
    // The ten bytes are type, class, TTL and data length, the length being at offset 8.
    if (!skip_name(m, at) || at + 10 > m.size()) return out;
    std::uint16_t rtype = be16(m, at), rclass = be16(m, at + 2), rdlen = be16(m, at + 8);
    at += 10;
    if (at + rdlen > m.size()) return out;
    if (rclass == 1 && rtype == std::uint16_t(type)) {
      std::size_t want = type == RecordType::A ? 4 : 16;
      if (rdlen != want) return out;
      IpAddress a{.v6 = type == RecordType::AAAA};
      std::copy_n(m.begin() + at, want, a.bytes.begin());
      out.addresses.push_back(a);
    }
    // Records of another type, such as a CNAME ahead of the address, are skipped by their length.
    at += rdlen;
  }
  out.status = AnswerStatus::Addresses;
  return out;
}

}  // namespace novra::tunnel::stack
