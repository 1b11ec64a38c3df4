/*
 * Publishes the gateway's relay to local tools in two places that must agree: the settings inside
 * the gateway and the JSON file, which carry the same token. Without a service, a known URL or a
 * URL that parses, nothing is touched.
 */
#include "src/net/relay_file.hpp"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "novra-net/gateway_targets.hpp"
#include "novra-stores/paths.hpp"
#include "platform/private_files.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::net {

namespace vpn = novra::net;

std::filesystem::path dcc_relay_file_path() {
  const char* local = std::getenv("LOCALAPPDATA");
  std::filesystem::path base = local ? std::filesystem::path(local) : stores::data_root();
  return base / "Novra" / "dcc-relay.json";
}

void publish_dcc_relay_file(NetHost& host) {
  if (!host.service) return;
  auto url = host.server_url();
  if (!url) return;
  auto target = vpn::parse_target_url(*url);
  if (!target) return;
  auto& gateway = *host.service->gateway();
  // Set before the file is written, so a tool that reads the file finds the gateway already
  // holding its settings.
  vpn::gateway_set_relay(gateway, vpn::RelaySettings{host.token, target->host, target->port});

  nlohmann::ordered_json j;
  j["version"] = 1;
  j["port"] = host.service->listen_port();
  j["token"] = host.token;
  j["serverUrl"] = *url;
  j["vpnRequired"] = vpn::load_tunnel_prefs(stores::data_root());
  j["pid"] = static_cast<std::uint32_t>(::getpid());
  std::filesystem::path path = dcc_relay_file_path();
  // The temporary file is created 0600 before any byte of the token is
  // written, and the result is checked with stat afterwards.
  auto written = platform::write_private_file_atomic(path, j.dump(2));
  if (written) return;
  std::error_code ec;
  // An earlier file may still be there with an old port or token, so it goes too.
  std::filesystem::remove(path, ec);
  vpn::gateway_set_relay(gateway, std::nullopt);
  log::log_event(log::LogLevel::warn, "net", "DCC relay disabled: " + written.error().text());
}

}  // namespace novra::app::net
