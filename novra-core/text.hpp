#pragma once
// Small text helpers shared by the whole program.
#include <cstddef>
#include <string>
#include <string_view>

namespace novra::core {

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view unicode_trim(std::string_view text);
// ASCII letters lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool valid_utf8(std::string_view text);
// The length in bytes of the well-formed UTF-8 sequence `text` starts with,
// or 0 when it does not start with one (overlong forms and surrogates
// included).
std::size_t utf8_sequence_length(std::string_view text);
// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD (how paths and names that are not UTF-8 are shown).
std::string utf8_lossy(std::string_view text);
// Appends the UTF-8 form of one code point (callers pass scalar values).
void append_utf8(std::string& out, char32_t cp);

}  // namespace novra::core
