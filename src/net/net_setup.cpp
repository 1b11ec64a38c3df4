/*
 * Connects a freshly made NetHost to the running application and later moves it to a new server
 * URL. Both functions capture the host by reference in background work, so it must stay alive
 * until stop() has joined that thread.
 */
#include "src/net/net_setup.hpp"

#include "novra-stores/paths.hpp"
#include "src/net/net_service_start.hpp"
#include "src/net/net_status.hpp"
#include "src/net/relay_file.hpp"

namespace novra::app::net {

namespace vpn = novra::net;

void net_setup(NetHost& host, shell::EventSink& events, WebProxySink web_proxy) {
  if (!host.service) {
    std::error_code ignored;
    std::filesystem::remove(dcc_relay_file_path(), ignored);
    return;
  }
  net_status_emitter_start(host, events, std::move(web_proxy));
  publish_dcc_relay_file(host);
  host.set_network_watch(vpn::NetworkWatch::start([service = host.service] { service->rebind(); }));
  if (vpn::load_tunnel_prefs(stores::data_root()))
    host.start_in_background([&host] { (void)net_service_start(host, true); });
}

void net_on_server_url_changed(NetHost& host, const std::string& url) {
  // An empty or unchanged URL ends here, so setting the same address twice doesn't restart the
  // VPN.
  if (url.empty() || host.server_url() == url) return;
  host.set_server_url(url);
  if (!host.service) return;
  if (auto targets = vpn::gateway_build_targets(host.allowed_ips(), url))
    vpn::gateway_set_target(*host.service->gateway(), std::move(*targets));
  publish_dcc_relay_file(host);
  if (vpn::load_tunnel_prefs(stores::data_root()))
    host.start_in_background([&host] { (void)net_service_start(host, true); });
}

}  // namespace novra::app::net
