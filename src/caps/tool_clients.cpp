#include "src/caps/tool_clients.hpp"

#include "novra-core/json_write.hpp"
#include "novra-core/try.hpp"

namespace novra::app::caps {
namespace {

std::expected<HttpClient, core::ApiError> large_transfer_client(const HttpClients& http, std::string user_agent) {
  auto base = TRY(http.timeout(1800));
  HttpClientConfig config = base.config();
  config.user_agent = std::move(user_agent);
  return HttpClient(std::move(config));
}

}  // namespace

ClientFactory installer_http_client(std::shared_ptr<const HttpClients> http) {
  return [http = std::move(http)] { return large_transfer_client(*http, "Novra-Tools/1.0"); };
}

ClientFactory media_http_client(std::shared_ptr<const HttpClients> http) {
  return [http = std::move(http)] { return large_transfer_client(*http, "Novra-Media/1.0"); };
}

void caps_progress_send(const shell::Channel& channel, const CapsProgress& progress) {
  auto text = core::json::to_text(progress, core::json::Style::Compact);
  if (text) channel.send(std::move(*text));
}

ProgressSend progress_on(const shell::Channel& channel) {
  return [channel](const CapsProgress& p) { caps_progress_send(channel, p); };
}

}  // namespace novra::app::caps
