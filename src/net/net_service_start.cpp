/*
 * Switches the service under service_mutex, so that overlapping calls take turns; without a
 * service it returns success before taking the lock.
 */
#include "src/net/net_service_start.hpp"

#include "src/app/build_constants.hpp"

namespace novra::app::net {

std::expected<void, novra::net::NetError> net_service_start(NetHost& host, bool enabled) {
  if (!host.service) return {};
  std::lock_guard lock(host.service_mutex());
  std::string url = host.server_url().value_or(std::string(default_server_url()));
  return host.service->start(enabled, host.keys, url);
}

}  // namespace novra::app::net
