#pragma once
// The team-server session a request is made under: the server's base URL
// and the bearer token of the signed-in user.
#include <string>

namespace novra::webint {

struct TeamSession {
  std::string baseUrl;
  std::string token;
};

}  // namespace novra::webint
