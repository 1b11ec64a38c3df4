#pragma once
// What pages and the App MCP server may know of the cloud session: never its
// tokens.
#include <optional>
#include <string>

#include "novra-core/json_write.hpp"

namespace novra::cloud {

struct CloudSessionInfo {
  bool signedIn = false;
  std::optional<std::string> email;
  std::optional<std::string> userId;
};

// {"signedIn", "email"?, "userId"?}, as the `cloudSessionChanged` event carries it.
void write_json(core::json::Writer& w, const CloudSessionInfo& s);

}  // namespace novra::cloud
