#pragma once
// One control line from the helper to the app. The helper writes the keys in
// a fixed order and leaves out every optional key whose value is empty or 0.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-tunnel/wire/decode_error.hpp"

namespace novra::tunnel::wire {

// The peer as the WireGuard device reports it.
struct PeerStatus {
  std::int64_t handshakeAgeSec = -1;  // -1: no handshake completed yet
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;
  std::string endpoint;  // "addr:port", IPv6 in brackets; empty when none

  bool operator==(const PeerStatus&) const = default;
};

struct HelperResponse {
  std::int64_t id = 0;  // 0 answers a line that did not decode
  bool ok = false;
  std::string error;
  std::int64_t protocol = 0;  // hello
  std::string version;        // hello
  std::int64_t dataPort = 0;  // hello
  std::optional<PeerStatus> status;
  std::int64_t closed = 0;  // reset

  bool operator==(const HelperResponse&) const = default;
};

// The line without its line feed.
std::string encode_helper_response(const HelperResponse& response);

// The app's reading of a reply line. Not JSON or not an object is an error;
// so is a status count that is a fraction or beyond the signed 64-bit range.
// Otherwise lenient, the way the app acts on replies: `ok` is true only for
// the boolean true, an `error` that is not a string is left empty, and an
// `id` that is not an integer reads as 0 (no request waits for it).
[[nodiscard]] std::expected<HelperResponse, DecodeError> decode_helper_response(std::string_view line);

}  // namespace novra::tunnel::wire
