#pragma once
// Small text helpers shared by the whole program.
#include <string>
#include <string_view>

namespace novra::core {

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view unicode_trim(std::string_view text);
// ASCII letters lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool valid_utf8(std::string_view text);

}  // namespace novra::core
