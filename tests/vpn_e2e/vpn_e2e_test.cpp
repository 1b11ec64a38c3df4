// The studio VPN with the real tunnel helper against wireguard-go: the
// supervisor brings the tunnel up (keepalive off, so the probe is what makes
// it handshake), the gateway carries curl's SOCKS5 request to a web server
// inside the studio network, and an address removed and added again on the
// client's outer interface makes the network watch rebind the helper.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "novra-net/gateway.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/net_service.hpp"
#include "novra-net/network_watch.hpp"
#include "novra-net/peer_check.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "platform/child_group.hpp"
#include "platform/credential_store.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/vpn_e2e/studio_site.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;
using tunnel::testing::PeerNetns;

constexpr const char* kServerUrl = testing::kStudioServerUrl;

bool wait_for_state(NetService& service, VpnStateCode code, std::chrono::seconds limit) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (service.state().get().state == code) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string curl_through(std::uint16_t port, const std::string& url) {
  auto run = novra::testing::run_program(
      {"curl", "-sS", "--max-time", "15", "--socks5-hostname", fmt::format("127.0.0.1:{}", port), url});
  return run.out;
}

TEST(VpnEndToEnd, ConnectBrowseRebindDisconnect) {
  std::optional<std::string> missing = PeerNetns::missing();
  if (!missing && !novra::testing::program_available("curl")) missing = "curl is not installed";
  NOVRA_REQUIRE_OR_SKIP(missing);

  PeerNetns peer;
  testing::StudioSite site(peer, "<p>inside the studio</p>");
  ASSERT_FALSE(site.failure) << *site.failure;

  peer.enter_client();
  {
    platform::MemoryCredentialStore creds;
    TunnelKeyStore keys(creds, nullptr);
    TunnelConfig config = testing::studio_tunnel_config(peer);
    ASSERT_TRUE(keys.save(config));
    auto targets = gateway_build_targets(config.allowedIPs, std::string(kServerUrl));
    ASSERT_TRUE(targets);
    // curl, started by this program, stands in for the web view's process.
    auto gateway = gateway_start(*targets, std::make_shared<WebViewPeerCheck>(std::vector<std::string>{"curl"}));
    ASSERT_TRUE(gateway) << net_error_display(gateway.error());
    std::vector<std::string> helper_log;
    std::mutex log_mutex;
    NetService service((*gateway)->state(), (*gateway)->port(),
                       NetServiceOptions{.helper_path = NOVRA_TUNNEL_HELPER, .helper_log = [&](std::string_view line) {
                                           std::lock_guard lock(log_mutex);
                                           helper_log.emplace_back(line);
                                         }});
    auto watch = NetworkWatch::start([&service] { service.rebind(); });
    ASSERT_TRUE(watch);

    auto started = service.start(true, keys, kServerUrl);
    ASSERT_TRUE(started) << net_error_display(started.error());
    ASSERT_TRUE(wait_for_state(service, VpnStateCode::connected, 30s))
        << vpn_state_to_json(service.state().get()).dump();
    // The status read before the first probe still had no handshake; the
    // probe's traffic made one, which the next poll shows.
    auto shows_handshake = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < shows_handshake &&
           !(service.state().get().peer && service.state().get().peer->handshakeAgeSec >= 0))
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(service.state().get().peer);
    EXPECT_GE(service.state().get().peer->handshakeAgeSec, 0);

    EXPECT_EQ(curl_through((*gateway)->port(), "http://echo.studio.test:8787/page.html"), "<p>inside the studio</p>");

    // The outer address goes away and comes back: the watch rebinds once the
    // network has been quiet, and the tunnel comes back to connected.
    std::uint64_t before = watch->actions_run();
    tunnel::testing::must_run({"ip", "-n", peer.client_ns, "addr", "flush", "dev", "nvt" + std::to_string(::getpid()) + "a"});
    tunnel::testing::must_run(
        {"ip", "-n", peer.client_ns, "addr", "add", "192.168.77.1/24", "dev", "nvt" + std::to_string(::getpid()) + "a"});
    auto give_up = std::chrono::steady_clock::now() + 15s;
    while (watch->actions_run() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
    EXPECT_GT(watch->actions_run(), before);
    ASSERT_TRUE(wait_for_state(service, VpnStateCode::connected, 30s))
        << vpn_state_to_json(service.state().get()).dump();
    EXPECT_EQ(curl_through((*gateway)->port(), "http://echo.studio.test:8787/page.html"), "<p>inside the studio</p>");

    ASSERT_TRUE(service.start(false, keys, kServerUrl));
    EXPECT_EQ(service.state().get().state, VpnStateCode::off);
    EXPECT_FALSE(service.helper());
    watch.reset();
  }
  peer.leave_client();
}

}  // namespace
}  // namespace novra::net
