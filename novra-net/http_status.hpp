#pragma once
// Status lines as error texts give them: "403 Forbidden".
#include <string>
#include <string_view>

namespace novra::net {

// The standard reason phrase, or "<unknown status code>".
std::string_view http_reason_phrase(long status);
std::string http_status_text(long status);

}  // namespace novra::net
