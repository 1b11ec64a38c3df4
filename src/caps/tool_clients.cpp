#include "src/caps/tool_clients.hpp"

#include "novra-core/json_write.hpp"
#include "novra-core/try.hpp"

namespace novra::app::caps {
namespace {

std::expected<HttpClient, core::ApiError> large_transfer_client(std::string user_agent) {
  auto base = TRY(http_client_timeout(1800));
  HttpClientConfig config = base.config();
  config.user_agent = std::move(user_agent);
  return HttpClient(std::move(config));
}

}  // namespace

std::expected<HttpClient, core::ApiError> installer_http_client() { return large_transfer_client("Novra-Tools/1.0"); }

std::expected<HttpClient, core::ApiError> media_http_client() { return large_transfer_client("Novra-Media/1.0"); }

void caps_progress_send(const shell::Channel& channel, const CapsProgress& progress) {
  auto text = core::json::to_text(progress, core::json::Style::Compact);
  if (text) channel.send(std::move(*text));
}

ProgressSend progress_on(const shell::Channel& channel) {
  return [channel](const CapsProgress& p) { caps_progress_send(channel, p); };
}

}  // namespace novra::app::caps
