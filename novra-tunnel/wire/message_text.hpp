#pragma once
// The two ends of every message codec: a line parsed and read by a record
// reader, and a finished compact writer turned into the line's text.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-tunnel/wire/decode_error.hpp"

namespace novra::tunnel::wire {

template <typename F>
auto decode_message(std::string_view line, F&& read)
    -> std::expected<typename decltype(read(std::declval<core::json::ValueRef>()))::value_type, DecodeError> {
  auto value = core::json::read_text(std::string(line), read);
  if (!value) return std::unexpected(DecodeError{value.error().text()});
  return std::move(*value);
}

// Texts from the platform may hold bytes that are not UTF-8; they are written
// with replacement characters instead of losing the whole line.
std::string finish_message(core::json::Writer&& w);
std::string wire_text(std::string_view text);

}  // namespace novra::tunnel::wire
