#pragma once
// Switching the VPN's service on or off with the stored configuration and
// the team server's URL (the built-in default when none is known).
#include <expected>

#include "novra-net/net_error.hpp"
#include "src/net/net_host.hpp"

namespace novra::app::net {

// Without a service (no gateway in this run) it does nothing and succeeds.
[[nodiscard]] std::expected<void, novra::net::NetError> net_service_start(NetHost& host, bool enabled);

}  // namespace novra::app::net
