#pragma once
// Percent-coding of URL parts (RFC 3986).
#include <optional>
#include <string>
#include <string_view>

namespace novra::core {

// Every byte outside the unreserved set (ASCII letters, digits, "-", ".",
// "_", "~") and outside `keep` becomes "%XX" with upper-case digits.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});
// "%XX" escapes (digits of either case) turned back into bytes; a "%" not
// followed by two hexadecimal digits stays as it is. "+" is left alone.
std::string percent_decode(std::string_view text);
// The percent-decoded value of the first `name` in a query string (the
// text after "?", without it); none when the query has no such name.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace novra::core
