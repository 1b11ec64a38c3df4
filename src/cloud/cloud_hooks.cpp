#include "src/cloud/cloud_hooks.hpp"

#include "novra-core/try.hpp"
#include "shell/scheme_url.hpp"
#include "src/app/build_constants.hpp"
#include "src/app/http_client.hpp"
#include "novra-log/log_redact.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::cloud {

std::expected<HttpClient, core::ApiError> transfer_http_client(std::chrono::milliseconds stall) {
  // Built through the shared builder (one-time library set-up, the error
  // text), then without the gateway proxy: large transfers go direct.
  HttpClientConfig config = TRY(HttpClients().timeout(1800)).config();
  config.user_agent.reset();
  config.proxy.reset();
  config.no_proxy.clear();
  config.stall_timeout = stall;
  return HttpClient(std::move(config));
}

CloudEndpoint built_in_cloud_endpoint() {
  return CloudEndpoint{std::string(cloud_url()), std::string(cloud_publishable_key())};
}

CloudHooks default_cloud_hooks(std::shared_ptr<const HttpClients> http) {
  CloudHooks h;
  h.built_in = built_in_cloud_endpoint();
  h.agent_client = [http = std::move(http)] { return http->agent(kCloudUserAgent); };
  h.transfer_client = [] { return transfer_http_client(); };
  h.warn = [](std::string_view target, std::string_view message) { log::log_event(log::LogLevel::warn, target, message); };
  h.info = [](std::string_view target, std::string_view message) { log::log_event(log::LogLevel::info, target, message); };
  h.register_secret = [](std::string_view secret) { log::log_redact_register(secret); };
  h.product_name = std::string(kProductName);
  h.stream_url = [](std::string_view token) { return shell::scheme_url(shell::kFileScheme, token); };
  return h;
}

}  // namespace novra::app::cloud
