/*
 * Lets the first respond() among all copies of a responder deliver and turns the rest away, by one
 * atomic flag in their shared slot.
 */
#include "shell/shell.hpp"

namespace novra::shell {

SchemeResponder::SchemeResponder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

bool SchemeResponder::respond(SchemeResponse response) {
  if (!slot_ || slot_->used.exchange(true, std::memory_order_acq_rel)) return false;
  if (slot_->deliver) slot_->deliver(std::move(response));
  // Frees whatever the callback captured, even while copies of the responder live on.
  slot_->deliver = nullptr;
  return true;
}

bool SchemeResponder::answered() const { return slot_ && slot_->used.load(std::memory_order_acquire); }

}  // namespace novra::shell
