#pragma once
// A team-server or storage-server session: base address and access token.
#include <string>

namespace novra::core {

struct ServerSession {
  std::string baseUrl;
  std::string token;
};

}  // namespace novra::core
