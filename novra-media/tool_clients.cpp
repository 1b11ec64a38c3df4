/*
 * Makes the client factories for installer and media downloads; both copy a long-timeout client's
 * configuration and differ only in user agent.
 */
#include "novra-media/tool_clients.hpp"

#include "novra-core/try.hpp"

namespace novra::media {
namespace {

std::expected<net::HttpClient, core::ApiError> large_transfer_client(const net::HttpClients& http, std::string user_agent) {
  auto base = TRY(http.timeout(1800));
  net::HttpClientConfig config = base.config();
  config.user_agent = std::move(user_agent);
  return net::HttpClient(std::move(config));
}

}  // namespace

ClientFactory installer_http_client(std::shared_ptr<const net::HttpClients> http) {
  // The lambda owns a share of http, so the factory may outlive its caller's pointer.
  return [http = std::move(http)] { return large_transfer_client(*http, "Novra-Tools/1.0"); };
}

ClientFactory media_http_client(std::shared_ptr<const net::HttpClients> http) {
  return [http = std::move(http)] { return large_transfer_client(*http, "Novra-Media/1.0"); };
}

}  // namespace novra::media
