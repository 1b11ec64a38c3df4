#pragma once
// What the web interface sees of the studio VPN: the status record that
// net_status answers and the "net-status" event carries, sent on every change
// of the VPN state.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "src/net/net_host.hpp"

namespace novra::shell {
class EventSink;
}

namespace novra::app::net {

inline constexpr std::string_view kNetStatusEvent = "net-status";

// Never fails: a key store that can't be read shows as not configured.
nlohmann::ordered_json net_status_snapshot(NetHost& host);

// Where the web views' proxy goes: the gateway's address while the VPN is
// switched on, none while it is off.
using WebProxySink = std::function<void(std::optional<std::string> proxy_url)>;

// Starts the thread that emits "net-status" with a fresh snapshot after each
// change of the state, and keeps the web views' proxy in step with it; it
// ends when the service's state watch closes.
void net_status_emitter_start(NetHost& host, shell::EventSink& events, WebProxySink web_proxy = {});

}  // namespace novra::app::net
