/*
 * Implements the parts of a page's call that both shells share: answering it once, looking up its
 * headers, and screening a command-scheme request before a command sees it. Copies of a Responder
 * share one slot, whose atomic flag decides which answer is delivered. Error texts are encoded as
 * JSON strings, with invalid UTF-8 replaced so that encoding does not throw.
 */
#include "shell/ipc.hpp"

#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"
#include "shell/headless/core.hpp"
#include "shell/ipc_entry_script.hpp"

namespace novra::shell {

Responder::Responder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

bool Responder::answer(IpcAnswer answer) {
  if (!slot_) return false;
  // The exchange both tests and claims the slot: if two threads answer together, one sees false
  // and delivers, the other sees true and returns false.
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
  // Both names are lower-cased, so "Content-Type" finds "content-type"; with duplicates the first
  // one wins.
  const std::string wanted = core::ascii_lower(name);
  for (const auto& h : headers) {
    if (core::ascii_lower(h.name) == wanted) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<SchemeCallRefusal> scheme_call_refusal(std::string_view method, const std::vector<Header>& headers,
                                                     std::size_t body_size, bool names_page_origin,
                                                     std::string_view page_key) {
  if (method != "POST") return SchemeCallRefusal{405, "refused: the command channel takes POST only"};
  bool origin = false;
  std::optional<std::string_view> key;
  std::string_view type;
  for (const auto& h : headers) {
    const std::string name = core::ascii_lower(h.name);
    if (name == "origin") origin = true;
    else if (name == kPageKeyHeader) key = h.value;
    else if (name == "content-type") type = h.value;
  }
  // An empty page_key refuses every such call, so a missing key cannot match an empty header.
  if (names_page_origin && !(origin && key && !page_key.empty() && headless::same_secret(*key, page_key)))
    return SchemeCallRefusal{403, "refused: a call on the command channel must come from the page itself"};
  if (type.starts_with("application/octet-stream")) return std::nullopt;
  // A prefix test lets parameters through, as in "application/json; charset=utf-8". Empty JSON
  // gets 415, while an empty byte body is accepted.
  if (type.starts_with("application/json") && body_size > 0) return std::nullopt;
  return SchemeCallRefusal{415, "refused: a call carries its arguments as JSON (application/json) or as bytes "
                                "(application/octet-stream)"};
}

std::string unknown_command_error(std::string_view command) {
  return nlohmann::json("Command " + std::string(command) + " not found")
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace novra::shell
