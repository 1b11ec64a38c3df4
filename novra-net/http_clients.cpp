#include "novra-net/http_clients.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace novra::net {
namespace {

// Visible ASCII, blank and tab: what a header value may hold.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

std::expected<HttpClient, core::ApiError> HttpClients::build(HttpClientConfig config) const {
  if (auto init = http_global_init(); !init)
    return std::unexpected(core::api_error_internal(fmt::format("http client: {}", init.error().message)));
  if (config.user_agent && !valid_header_value(*config.user_agent))
    return std::unexpected(core::api_error_internal("http client: invalid User-Agent header value"));
  route_through_gateway(config, gateway_port());
  return HttpClient(std::move(config));
}

void HttpClients::set_gateway_port_provider(GatewayPortProvider provider) {
  std::unique_lock lock(mutex_);
  provider_ = std::move(provider);
}

std::optional<std::uint16_t> HttpClients::gateway_port() const {
  std::shared_lock lock(mutex_);
  if (!provider_) return std::nullopt;
  return provider_();
}

std::expected<HttpClient, core::ApiError> HttpClients::timeout(std::uint64_t seconds) const {
  HttpClientConfig config;
  config.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
  config.total_timeout = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return build(std::move(config));
}

std::expected<HttpClient, core::ApiError> HttpClients::agent(std::optional<std::string_view> user_agent) const {
  HttpClientConfig config;
  config.total_timeout = std::chrono::seconds(kAgentTimeoutSeconds);
  if (user_agent) config.user_agent = std::string(*user_agent);
  return build(std::move(config));
}

}  // namespace novra::net
