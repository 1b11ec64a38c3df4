#pragma once
// The relay file "dcc-relay.json" through which local studio tools find the
// gateway's relay path: its port, the relay token, the team server's URL,
// whether the VPN is on, and our pid. It holds the token, so it is created
// 0600 in a 0700 folder before the token goes in, and replaced atomically.
#include <filesystem>

#include "src/net/net_host.hpp"

namespace novra::app::net {

// $LOCALAPPDATA/Novra/dcc-relay.json, or <data root>/Novra/dcc-relay.json.
std::filesystem::path dcc_relay_file_path();
// Writes the file and hands the gateway its relay settings; any failure
// turns the relay off entirely (no file, no settings) and is logged.
void publish_dcc_relay_file(NetHost& host);

}  // namespace novra::app::net
