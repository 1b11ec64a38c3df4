#include "src/caps/tool_clients.hpp"

#include "novra-core/json_write.hpp"

namespace novra::app::caps {

void caps_progress_send(const shell::Channel& channel, const CapsProgress& progress) {
  auto text = core::json::to_text(progress, core::json::Style::Compact);
  if (text) channel.send(std::move(*text));
}

ProgressSend progress_on(const shell::Channel& channel) {
  return [channel](const CapsProgress& p) { caps_progress_send(channel, p); };
}

}  // namespace novra::app::caps
