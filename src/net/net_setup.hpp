#pragma once
// The studio VPN's part of the setup step, once the application is built:
// the status events, the relay file, the network-change watch and, when the
// VPN is switched on, the service started in the background. Without a
// service any earlier relay file is removed.
#include "src/net/net_host.hpp"
#include "src/net/net_status.hpp"

namespace novra::shell {
class EventSink;
}

namespace novra::app::net {

void net_setup(NetHost& host, shell::EventSink& events, WebProxySink web_proxy = {});

// What set_server_session does when the team server's URL changes: new
// gateway targets (the old ones stay when they can't be built), the relay
// file again, and a restart of a switched-on VPN towards the new server.
void net_on_server_url_changed(NetHost& host, const std::string& url);

}  // namespace novra::app::net
