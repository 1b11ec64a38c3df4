#include "novra-tunnel/wire/message_text.hpp"

#include <cassert>

#include "novra-core/text.hpp"

namespace novra::tunnel::wire {

std::string wire_text(std::string_view text) {
  return core::valid_utf8(text) ? std::string(text) : core::utf8_lossy(text);
}

std::string finish_message(core::json::Writer&& w) {
  auto text = std::move(w).finish();
  // Every string member passed through wire_text or is a fixed ASCII text.
  assert(text.has_value());
  return text ? std::move(*text) : std::string();
}

}  // namespace novra::tunnel::wire
