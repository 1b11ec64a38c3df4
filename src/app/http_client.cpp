/*
 * Builds HTTP clients that go through a local SOCKS proxy when a gateway port is known. Both
 * public factories fill in a config and pass it to build, which initialises the HTTP library,
 * checks the user agent and adds the proxy. The port comes from a shared provider that can be
 * replaced at run time, and it is asked once per client built.
 */
#include "src/app/http_client.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace novra::app {
namespace {

std::shared_mutex g_provider_mutex;  // guards g_provider
GatewayPortProvider g_provider;

std::optional<std::string> gateway_proxy() {
  // The shared lock is held while the provider runs, so a provider must not call
  // http_set_gateway_port_provider, which would wait on the same mutex.
  std::shared_lock lock(g_provider_mutex);
  if (!g_provider) return std::nullopt;
  std::optional<std::uint16_t> port = g_provider();
  if (!port || *port == 0) return std::nullopt;
  return fmt::format("socks5h://127.0.0.1:{}", *port);
}

// Visible ASCII, blank and tab: what a header value may hold.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    // Carriage return and line feed fall below 0x20, so a value cannot start another header line.
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::expected<HttpClient, core::ApiError> build(HttpClientConfig config) {
  if (auto init = novra::net::http_global_init(); !init)
    return std::unexpected(core::api_error_internal(fmt::format("http client: {}", init.error().message)));
  if (config.user_agent && !valid_header_value(*config.user_agent))
    return std::unexpected(core::api_error_internal("http client: invalid User-Agent header value"));
  if (auto proxy = gateway_proxy()) {
    config.proxy = std::move(*proxy);
    config.no_proxy = std::string(kNoProxyHosts);
  }
  return HttpClient(std::move(config));
}

}  // namespace

void http_set_gateway_port_provider(GatewayPortProvider provider) {
  std::unique_lock lock(g_provider_mutex);
  g_provider = std::move(provider);
}

std::expected<HttpClient, core::ApiError> http_client_timeout(std::uint64_t seconds) {
  HttpClientConfig config;
  config.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
  config.total_timeout = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return build(std::move(config));
}

std::expected<HttpClient, core::ApiError> http_client_agent(std::optional<std::string_view> user_agent) {
  HttpClientConfig config;
  config.total_timeout = std::chrono::seconds(kAgentTimeoutSeconds);
  if (user_agent) config.user_agent = std::string(*user_agent);
  return build(std::move(config));
}

}  // namespace novra::app
