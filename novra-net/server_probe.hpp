#pragma once
// Whether the team server answers through the tunnel: a request for
// "/v1/health" whose status line must read 2xx. An https server is spoken to
// over TLS, a plain one over plain HTTP.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-net/net_error.hpp"
#include "novra-net/tunnel_dialer.hpp"

namespace novra::net {

struct ProbeTarget {
  std::string host;
  std::string path = "/v1/health";
  std::uint16_t port = 0;
  bool tls = false;  // the server URL's scheme is https
};

// From a server URL; nothing when parse_target_url gives nothing.
std::optional<ProbeTarget> probe_target_for(std::string_view server_url);

inline constexpr auto kProbeLimit = std::chrono::seconds(10);

// serverUnreachable with the first 12 bytes of a status that is not 2xx,
// the I/O error's text, or "timed out"; a dial error as the dial gave it,
// tunnelUnavailable and dialFailed turned into serverUnreachable.
[[nodiscard]] std::expected<void, NetError> probe_server(TunnelDialer& dialer, const ProbeTarget& target,
                                                         std::chrono::milliseconds limit = kProbeLimit);

}  // namespace novra::net
