#include "shell/ipc.hpp"

#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"

namespace novra::shell {

Responder::Responder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

bool Responder::answer(IpcAnswer answer) {
  if (!slot_) return false;
  if (slot_->used.exchange(true, std::memory_order_acq_rel)) return false;
  if (slot_->deliver) slot_->deliver(std::move(answer));
  // The delivery path often holds the transport; drop it once used.
  slot_->deliver = nullptr;
  return true;
}

bool Responder::answered() const { return slot_ && slot_->used.load(std::memory_order_acquire); }

bool Responder::error_message(std::string_view message) {
  return error(nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::string_view> IpcRequest::header(std::string_view name) const {
  const std::string wanted = core::ascii_lower(name);
  for (const auto& h : headers) {
    if (core::ascii_lower(h.name) == wanted) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string unknown_command_error(std::string_view command) {
  return nlohmann::json("Command " + std::string(command) + " not found")
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace novra::shell
