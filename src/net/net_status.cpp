/*
 * Turns the host's stored configuration, preference and live gateway state into one JSON record,
 * and runs the thread that sends it. The thread sleeps in wait_changed, takes a new snapshot after
 * each wake and works out the proxy from the service's state. It holds the service by shared
 * pointer but the host and sink by reference, so both must outlive it; NetHost::stop() closes the
 * state and joins it.
 */
#include "src/net/net_status.hpp"

#include <nlohmann/json.hpp>

#include "novra-stores/paths.hpp"
#include "shell/ipc.hpp"

namespace novra::app::net {

namespace vpn = novra::net;

nlohmann::ordered_json net_status_snapshot(NetHost& host) {
  auto config = host.keys.load();
  nlohmann::ordered_json j;
  j["configured"] = config.has_value();
  j["active"] = host.service != nullptr;
  j["enabled"] = vpn::load_tunnel_prefs(stores::data_root());
  j["restartRequired"] = host.restart_required.load();
  j["summary"] = config ? vpn::tunnel_config_view_to_json(vpn::tunnel_config_view(*config)) : nlohmann::ordered_json();
  if (host.service) {
    auto& gateway = *host.service->gateway();
    j["status"] = vpn::vpn_state_to_json(host.service->state().get());
    j["gatewayRejected"] = gateway.rejected_count.load();
    std::uint32_t pid = gateway.last_rejected_pid.load();
    // Pid 0 stands for no rejected process and is sent as null.
    j["gatewayLastRejectedPid"] = pid == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(pid);
  } else {
    j["status"] = vpn::vpn_state_to_json(vpn::VpnState{});
    j["gatewayRejected"] = 0;
    j["gatewayLastRejectedPid"] = nullptr;
  }
  return j;
}

void net_status_emitter_start(NetHost& host, shell::EventSink& events, WebProxySink web_proxy) {
  if (!host.service || host.emitter.joinable()) return;
  // The receiver counts from now: later changes are events.
  std::uint64_t seen = host.service->state().version();
  host.emitter = std::thread([&host, &events, service = host.service, seen, web_proxy = std::move(web_proxy)]() mutable {
    std::optional<std::string> proxy;
    while (service->state().wait_changed(seen)) {
      events.emit(kNetStatusEvent, net_status_snapshot(host).dump());
      if (!web_proxy) continue;
      std::optional<std::string> wanted;
      if (service->state().get().state != vpn::VpnStateCode::off)
        wanted = vpn::gateway_proxy_url(service->listen_port(), false);
      // Compared with the last value sent: going from off to blocked sends the address once, and a
      // later change between two states other than off sends nothing.
      if (wanted != proxy) web_proxy(proxy = wanted);
    }
    if (web_proxy && proxy) web_proxy(std::nullopt);
  });
}

}  // namespace novra::app::net
