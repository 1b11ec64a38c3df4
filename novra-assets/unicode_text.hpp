#pragma once
// The few Unicode text facts the model readers need, on UTF-8 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace novra::assets {

// The length in bytes of the well-formed UTF-8 sequence at the start of
// `text`, or 0 when it is not well formed (overlong, surrogate, truncated).
std::size_t utf8_sequence_length(std::string_view text);

bool utf8_is_valid(std::string_view text);

// The length in bytes of the White_Space character at the start of `text`,
// or 0 when it does not start with one.
std::size_t unicode_space_length(std::string_view text);

}  // namespace novra::assets
