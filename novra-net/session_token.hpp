#pragma once
#include <string>

namespace novra::net {

// 32 random bytes as 64 lower-case hexadecimal characters: the helper's
// session token and the gateway's relay token.
std::string new_session_token();

}  // namespace novra::net
