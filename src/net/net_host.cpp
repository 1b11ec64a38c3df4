/*
 * Builds, holds and takes down the VPN's state for one run. net_host_create makes the token and
 * looks for a stored configuration; when one loads, it builds the targets, starts the gateway,
 * routes the HTTP clients through it and makes the service, while a failure on the way returns the
 * host with service still null. Other code tests that pointer to learn whether the VPN can run.
 * stop() takes the parts down with users before what they use, and the destructor runs it as well.
 */
#include "src/net/net_host.hpp"

#include <unistd.h>

#include "novra-net/session_token.hpp"
#include "src/app/http_client.hpp"
#include "novra-log/log_redact.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::net {

namespace vpn = novra::net;

// The store is read through the credentials member because the parameter has been moved from by
// then. Members are built in declaration order, so keys gets its copy of sink before
// register_secret moves it away.
NetHost::NetHost(std::shared_ptr<platform::CredentialStore> store, vpn::SecretSink sink)
    : credentials(std::move(store)), keys(*credentials, sink), register_secret(std::move(sink)) {}

NetHost::~NetHost() { stop(); }

void NetHost::stop() {
  set_network_watch(nullptr);
  {
    std::lock_guard lock(starter_mutex_);
    if (starter_.joinable()) starter_.join();
  }
  // Closing the state ends the emitter's wait_changed loop; without it the join below would wait
  // forever.
  if (service) service->state().close();
  if (emitter.joinable()) emitter.join();
  service.reset();
  if (gateway && http) http->set_gateway_port_provider(nullptr);
  gateway.reset();
}

std::optional<std::string> NetHost::server_url() const {
  std::lock_guard lock(server_url_mutex_);
  return server_url_;
}

void NetHost::set_server_url(std::optional<std::string> url) {
  std::lock_guard lock(server_url_mutex_);
  server_url_ = std::move(url);
}

std::vector<std::string> NetHost::allowed_ips() const {
  std::lock_guard lock(server_url_mutex_);
  return allowed_ips_;
}

void NetHost::set_allowed_ips(std::vector<std::string> ranges) {
  std::lock_guard lock(server_url_mutex_);
  allowed_ips_ = std::move(ranges);
}

void NetHost::set_network_watch(std::unique_ptr<vpn::NetworkWatch> watch) {
  // Declared outside the lock's block, so the old watch is destroyed after watch_mutex_ is
  // released.
  std::unique_ptr<vpn::NetworkWatch> old;
  {
    std::lock_guard lock(watch_mutex_);
    old = std::exchange(network_watch_, std::move(watch));
  }
}

void NetHost::start_in_background(std::function<void()> work) {
  std::lock_guard lock(starter_mutex_);
  // Assigning to a joinable std::thread ends the program, hence the join. The lock is held
  // meanwhile, so work must not call this method itself.
  if (starter_.joinable()) starter_.join();
  starter_ = std::thread(std::move(work));
}

std::filesystem::path tunnel_helper_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};  // never a program found on PATH: the start fails as "helper missing"
  return self.parent_path() / "novra-tunnel";
}

std::shared_ptr<NetHost> net_host_create(std::shared_ptr<platform::CredentialStore> store, NetHostOptions options) {
  auto host = std::make_shared<NetHost>(std::move(store), [](std::string_view s) { log::log_redact_register(s); });
  host->token = vpn::new_session_token();
  log::log_redact_register(host->token);
  host->set_server_url(options.server_url);
  host->http = options.http;

  auto config = host->keys.load();
  if (!config) {
    if (config.error().code != vpn::NetErrorCode::notConfigured)
      log::log_event(log::LogLevel::warn, "net", "studio VPN config unreadable: " + vpn::net_error_display(config.error()));
    return host;
  }
  auto targets = vpn::gateway_build_targets(config->allowedIPs, options.server_url);
  if (!targets) {
    log::log_event(log::LogLevel::warn, "net", "studio VPN gateway failed to start: " + vpn::net_error_display(targets.error()));
    return host;
  }
  auto gateway = vpn::gateway_start(std::move(*targets));
  if (!gateway) {
    log::log_event(log::LogLevel::warn, "net", "studio VPN gateway failed to start: " + gateway.error().detail);
    return host;
  }
  std::uint16_t port = (*gateway)->port();
  if (host->http) host->http->set_gateway_port_provider([port]() -> std::optional<std::uint16_t> { return port; });
  host->set_allowed_ips(config->allowedIPs);
  host->service = std::make_shared<vpn::NetService>(
      (*gateway)->state(), port,
      vpn::NetServiceOptions{
          .helper_path = options.helper_path,
          .helper_log = [](std::string_view line) { log::log_event(log::LogLevel::info, "novra-tunnel", line); },
          .register_secret = [](std::string_view s) { log::log_redact_register(s); },
          .clock = options.clock,
      });
  // Moved last, since the lines above still read the gateway through the local pointer.
  host->gateway = std::move(*gateway);
  return host;
}

}  // namespace novra::app::net
