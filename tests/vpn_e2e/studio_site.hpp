#pragma once
// The studio's web server for the VPN's end-to-end tests: a folder served by
// python3's http.server at 10.77.0.1:8787 inside the peer's namespace, with
// the team server's health answer and one page, and the tunnel settings that
// reach it.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "novra-net/tunnel_config.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "platform/child_group.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net::testing {

inline constexpr const char* kStudioServerUrl = "http://echo.studio.test:8787";
inline constexpr const char* kStudioPageUrl = "http://echo.studio.test:8787/page.html";

struct StudioSite {
  // Serves `page` as page.html; `failure` says why the server did not start.
  StudioSite(const tunnel::testing::PeerNetns& peer, const std::string& page) {
    std::filesystem::create_directories(dir.path() / "v1");
    std::ofstream(dir.path() / "v1" / "health") << "ok";
    std::ofstream(dir.path() / "page.html") << page;
    auto web = servers.spawn({.argv = {"ip", "netns", "exec", peer.peer_ns, "python3", "-m", "http.server", "8787",
                                       "--bind", "10.77.0.1", "--directory", dir.path().string()}},
                             {.out = platform::Stdio::null, .err = platform::Stdio::null});
    if (!web) failure = web.error().text();
  }

  novra::testing::ScratchDir dir;
  platform::ChildGroup servers;
  std::optional<std::string> failure;
};

// The client's side of the peer: keepalive off, so traffic (the probe) is
// what makes the tunnel handshake.
inline TunnelConfig studio_tunnel_config(const tunnel::testing::PeerNetns& peer) {
  return TunnelConfig{.privateKey = peer.our_private_key,
                      .addresses = {"10.77.0.2/32"},
                      .dns = {"10.77.0.1"},
                      .publicKey = peer.peer_public_key,
                      .endpoint = peer.endpoint(),
                      .allowedIPs = {"10.77.0.0/24"},
                      .keepalive = 0};
}

}  // namespace novra::net::testing
