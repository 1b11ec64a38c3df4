#pragma once
// The first line each way on a data-channel connection: the app's request to
// open a connection through the tunnel, and the helper's answer. After a
// successful answer the connection carries the tunnelled bytes unchanged.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "novra-tunnel/wire/decode_error.hpp"

namespace novra::tunnel::wire {

struct DialRequest {
  std::string token;  // the session token of hello
  std::string host;   // address literal or DNS name
  std::int64_t port = 0;  // the helper accepts 1 to 65535

  bool operator==(const DialRequest&) const = default;
};

struct DialReply {
  bool ok = false;
  std::string code;  // one of the kDial* codes when ok is false
  std::string message;

  bool operator==(const DialReply&) const = default;
};

inline constexpr std::string_view kDialBadRequest = "badRequest";
inline constexpr std::string_view kDialTunnelDown = "tunnelDown";
inline constexpr std::string_view kDialNotAllowed = "notAllowed";
inline constexpr std::string_view kDialFailed = "dialFailed";

inline constexpr std::string_view kHostAndPortRequired = "host and port required";
inline constexpr std::string_view kTunnelNotUp = "tunnel is not up";
inline constexpr std::string_view kOutsideAllowedIPs = "destination outside AllowedIPs";
inline constexpr std::string_view kNoAnswerThroughTunnel = "no answer through the tunnel";

// Lines without their line feed; a successful reply is {"ok":true} alone.
std::string encode_dial_request(const DialRequest& request);
std::string encode_dial_reply(const DialReply& reply);

// The helper's reading: strict types, null as the empty request.
[[nodiscard]] std::expected<DialRequest, DecodeError> decode_dial_request(std::string_view line);
// The app's reading: not JSON or not an object is an error; `ok` is true
// only for the boolean true; a code or message that is not a string is empty.
[[nodiscard]] std::expected<DialReply, DecodeError> decode_dial_reply(std::string_view line);

}  // namespace novra::tunnel::wire
