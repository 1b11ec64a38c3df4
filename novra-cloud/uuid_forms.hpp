#pragma once
// UUIDs as callers write them: 32 hexadecimal digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or after "urn:uuid:"; either letter
// case, nothing trimmed.
#include <optional>
#include <string>
#include <string_view>

namespace novra::cloud {

// The canonical lower-case hyphenated form, when `text` is a UUID.
std::optional<std::string> parse_uuid_any_form(std::string_view text);

}  // namespace novra::cloud
