#pragma once
// Where and as whom ssh connects, with the subsystem's own key and
// known-hosts file.
#include <cstdint>
#include <filesystem>
#include <string>

namespace novra::deploy {

struct SshTarget {
  std::string host;
  std::string user;
  std::filesystem::path key_path;
  std::filesystem::path known_hosts_path;
  std::uint16_t port = 22;
};

}  // namespace novra::deploy
