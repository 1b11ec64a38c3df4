#pragma once
// One server that deployment may act on, as targets.json and the save command
// carry it. Members are written in field order; reading takes an object with
// every member (others ignored, a repeated one refused) or an array of the
// seven values in that order.
#include <cstdint>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace novra::deploy {

struct DeployTarget {
  std::string id;  // "srv-<unix ms of the first save>"; empty in a save asks for a new one
  std::string label;
  std::string sshHost;
  std::uint16_t sshPort = 22;
  std::string sshUser;
  std::string serverUrl;
  std::string projectDir;

  bool operator==(const DeployTarget&) const = default;
};

[[nodiscard]] core::json::Result<DeployTarget> read_deploy_target(core::json::ValueRef v);
void write_json(core::json::Writer& w, const DeployTarget& t);

}  // namespace novra::deploy
