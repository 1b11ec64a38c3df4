#pragma once
// The studio VPN's managed state: the relay token, the key store, and, when
// a tunnel configuration was stored at start-up and the gateway came up, the
// gateway and the running service. Whether there is a service is decided
// once per run; a configuration imported later needs a restart.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "novra-net/gateway.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/net_service.hpp"
#include "novra-net/network_watch.hpp"
#include "platform/credential_store.hpp"
#include "src/app/http_client.hpp"

namespace novra::shell {
class EventSink;
}

namespace novra::app::net {

struct NetHost {
  NetHost(std::shared_ptr<platform::CredentialStore> store, novra::net::SecretSink register_secret);
  // stop().
  ~NetHost();
  // Stops, in order: the network watch, a pending background start, the
  // service and its helper, the status events, the gateway. Calling it
  // again does nothing.
  void stop();
  NetHost(const NetHost&) = delete;
  NetHost& operator=(const NetHost&) = delete;

  std::optional<std::string> server_url() const;
  void set_server_url(std::optional<std::string> url);
  // The allowed ranges the gateway's targets are built from.
  std::vector<std::string> allowed_ips() const;
  void set_allowed_ips(std::vector<std::string> ranges);
  void set_network_watch(std::unique_ptr<novra::net::NetworkWatch> watch);
  // Starts the service's background switch-on, replacing (and first
  // joining) an earlier one.
  void start_in_background(std::function<void()> work);
  // net_service_start calls run one at a time.
  std::mutex& service_mutex() { return service_mutex_; }

  std::shared_ptr<platform::CredentialStore> credentials;
  // The application's HTTP clients, routed through the gateway while it runs.
  std::shared_ptr<HttpClients> http;
  novra::net::TunnelKeyStore keys;
  novra::net::SecretSink register_secret;
  std::string token;
  std::unique_ptr<novra::net::Gateway> gateway;
  std::shared_ptr<novra::net::NetService> service;
  std::atomic<bool> restart_required{false};
  std::thread emitter;  // the "net-status" events, while there is a service

 private:
  mutable std::mutex server_url_mutex_;  // guards server_url_ and allowed_ips_
  std::optional<std::string> server_url_;
  std::vector<std::string> allowed_ips_;
  std::mutex watch_mutex_;  // guards network_watch_
  std::unique_ptr<novra::net::NetworkWatch> network_watch_;
  std::mutex starter_mutex_;  // guards starter_
  std::thread starter_;
  std::mutex service_mutex_;
};

struct NetHostOptions {
  std::optional<std::string> server_url;  // the settings' serverUrl
  std::filesystem::path helper_path;
  platform::Clock* clock = nullptr;
  // Told where the gateway listens while it runs.
  std::shared_ptr<HttpClients> http;
};

// Start-up's part: the relay token, the stored configuration, the gateway's
// targets and listener, the proxy for the HTTP clients and the service. A
// failure is logged and leaves a NetHost without a service.
std::shared_ptr<NetHost> net_host_create(std::shared_ptr<platform::CredentialStore> store, NetHostOptions options);

// "novra-tunnel" beside the running program: in an install folder and in the
// build tree alike (the build links it beside the program), so an installed
// copy never reaches into the tree it was built in.
std::filesystem::path tunnel_helper_path();

}  // namespace novra::app::net
