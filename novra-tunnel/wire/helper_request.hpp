#pragma once
// One control line from the app to the helper: a compact JSON object on one
// line. Unknown keys are ignored; missing or null keys read as empty.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-tunnel/wire/decode_error.hpp"
#include "novra-tunnel/wire/tunnel_config.hpp"

namespace novra::tunnel::wire {

struct HelperRequest {
  std::int64_t id = 0;  // echoed in the reply
  std::string op;       // hello, up, down, status, reset, rebind, shutdown
  std::string token;    // hello only
  std::uint32_t parentPid = 0;          // hello only
  std::optional<TunnelConfig> config;   // up only

  bool operator==(const HelperRequest&) const = default;
};

// Not JSON, not an object (null aside, which is the empty request), a member
// of the wrong type or range, or trailing text: the helper's "bad request".
[[nodiscard]] std::expected<HelperRequest, DecodeError> decode_helper_request(std::string_view line);
// The line without its line feed: token and parentPid only for "hello",
// config only when present.
std::string encode_helper_request(const HelperRequest& request);

}  // namespace novra::tunnel::wire
