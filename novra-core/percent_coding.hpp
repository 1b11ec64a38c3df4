#pragma once
// Percent-coding of URL parts (RFC 3986).
#include <string>
#include <string_view>

namespace novra::core {

// Every byte outside the unreserved set (ASCII letters, digits, "-", ".",
// "_", "~") and outside `keep` becomes "%XX" with upper-case digits.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});
// "%XX" escapes (digits of either case) turned back into bytes; a "%" not
// followed by two hexadecimal digits stays as it is. "+" is left alone.
std::string percent_decode(std::string_view text);

}  // namespace novra::core
