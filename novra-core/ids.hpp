#pragma once
// Record ids, server addresses and the shared team-server error.
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::core {

// A random version-4 UUID, 36 lower-case characters in groups 8-4-4-4-12.
std::string new_uuid_string();
// The same UUID as 32 lower-case hexadecimal digits, without hyphens.
std::string new_uuid_simple();
// White space trimmed from both ends, then every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view address);
ApiError error_not_signed_in_team_server();

}  // namespace novra::core
