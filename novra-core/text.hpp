#pragma once
// Small text helpers shared by the whole program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace novra::core {

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view unicode_trim(std::string_view text);
// ASCII letters lowered (raised), every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// One scalar value read from the front of UTF-8 text. `length` is the number
// of bytes it took, or 0 when the text does not start with a well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 0;
};
Utf8Char utf8_decode_first(std::string_view text);
bool valid_utf8(std::string_view text);
// The length in bytes of the well-formed UTF-8 sequence `text` starts with,
// or 0 when it does not start with one.
std::size_t utf8_sequence_length(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD (how paths,
// names and outside bytes that are not UTF-8 are shown). Each maximal subpart
// of an ill-formed sequence is one replacement: "\xE0\xA0" (a three-byte
// sequence cut short) gives one U+FFFD, "\xC0\xAF" (no sequence starts with
// 0xC0) gives two.
std::string utf8_lossy(std::string_view text);
// The scalar values of the text, ill-formed sequences read as U+FFFD in the
// same way as utf8_lossy.
std::u32string utf8_decode_lossy(std::string_view text);
// Appends the UTF-8 form of one code point (callers pass scalar values).
void append_utf8(std::string& out, char32_t cp);
// UTF-16 code units as UTF-8, every unpaired surrogate replaced by U+FFFD.
std::string utf16_lossy(std::span<const std::uint16_t> units);

}  // namespace novra::core
