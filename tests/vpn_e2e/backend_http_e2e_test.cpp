// A chip back end's HTTP with the studio VPN up: the real tunnel helper
// against wireguard-go, and the back end's request to a name only the
// studio's DNS knows, which reaches the studio's web server only through
// the gateway. Without the gateway's port the same request has nowhere to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "novra-net/gateway.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/net_service.hpp"
#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/tests/http_only_services.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "platform/credential_store.hpp"
#include "testing/file_bytes.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/vpn_e2e/studio_site.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;
using tunnel::testing::PeerNetns;

// Sends one request from a chip's back end twice while the tunnel is up, once through a plugin
// host that knows the gateway's port and once through one that does not, so the port is the only
// difference that matters. The steps build on each other: the stored tunnel settings give the
// gateway its targets, the service takes the gateway's state and port, and the requests wait until
// the service reports a connection. All of it lives in a block between entering and leaving the
// client's side of the peer.
bool wait_connected(NetService& service, std::chrono::seconds limit) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  // Looks every 50 ms on a clock that never jumps. Another state, even a failed one, does not end
  // the wait early, so false means only that the limit passed.
  while (std::chrono::steady_clock::now() < give_up) {
    if (service.state().get().state == VpnStateCode::connected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A chip whose back end may reach the studio's web server by name.
plugins::InstalledPlugin studio_chip(const std::filesystem::path& dir) {
  const auto folder = dir / "studio-chip";
  novra::testing::write_file(folder / "index.html", "x");
  // Comes after index.html is written, because copy_file does not create the folder it copies
  // into.
  std::filesystem::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm");
  // The id matches the folder's name and the id given to the loader. The export "http" is the
  // function call_http calls, and the capability names the host of the studio's page without its
  // port.
  const nlohmann::json manifest = {{"schemaVersion", 1}, {"id", "studio-chip"}, {"version", "1.0.0"},
                                   {"engineApiRange", "0.28.0"}, {"entry", {{"ui", "index.html"}, {"wasm", "logic.wasm"}}},
                                   {"wasm", {{"exports", {"http"}}, {"capabilities", {"http:echo.studio.test"}}, {"timeoutMs", 30000}}}};
  novra::testing::write_file(folder / "manifest.json", manifest.dump());
  plugins::ManifestLoad load = plugins::load_plugin_manifest(folder, "studio-chip");
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(load.status, plugins::PluginStatus::ok) << load.reason;
  return plugins::InstalledPlugin{"studio-chip", "1.0.0", folder, load.status, load.reason, load.manifest, load.manifestJson,
                                  false, false};
}

// Folds the answer and the host's error into one string, so a test can compare either as text. The
// span only views the request, which therefore has to live until the call returns.
std::string call_http(plugins::PluginHost& host, const plugins::InstalledPlugin& chip, const std::string& url) {
  const std::string request = nlohmann::json{{"url", url}}.dump();
  auto out = host.call(chip, "http", std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!out) return plugins::fmt_plugin_host_error(out.error());
  return std::string(out->begin(), out->end());
}

TEST(VpnBackEndHttp, ChipBackEndGoesThroughTheGateway) {
  NOVRA_REQUIRE_OR_SKIP(PeerNetns::missing());

  PeerNetns peer;
  testing::StudioSite site(peer, "<p>inside the studio</p>");
  ASSERT_FALSE(site.failure) << *site.failure;
  novra::testing::ScratchDir dir;
  const plugins::InstalledPlugin chip = studio_chip(dir.path());

  peer.enter_client();
  {
    // Kept in memory, so the test's keys never reach the system's credential store.
    platform::MemoryCredentialStore creds;
    TunnelKeyStore keys(creds, nullptr);
    TunnelConfig config = testing::studio_tunnel_config(peer);
    ASSERT_TRUE(keys.save(config));
    auto targets = gateway_build_targets(config.allowedIPs, std::string(testing::kStudioServerUrl));
    ASSERT_TRUE(targets);
    auto gateway = gateway_start(*targets);
    ASSERT_TRUE(gateway) << net_error_display(gateway.error());
    const std::uint16_t port = (*gateway)->port();
    // Declared after the gateway whose state it shares, and so destroyed before it.
    NetService service((*gateway)->state(), port, NetServiceOptions{.helper_path = NOVRA_TUNNEL_HELPER});
    auto started = service.start(true, keys, testing::kStudioServerUrl);
    ASSERT_TRUE(started) << net_error_display(started.error());
    ASSERT_TRUE(wait_connected(service, 30s)) << vpn_state_to_json(service.state().get()).dump();

    auto services = std::make_shared<plugins::testing::HttpOnlyServices>();
    // The host gets a function that yields the port, not the port itself. Each host has its own
    // data folder, so nothing stored by one can affect the other.
    plugins::PluginHost routed(dir.path() / "data-routed", services, [port] { return std::optional<std::uint16_t>(port); });
    EXPECT_EQ(call_http(routed, chip, testing::kStudioPageUrl), "200 <p>inside the studio</p>");

    // No gateway port: the studio's name is not known outside the tunnel.
    plugins::PluginHost direct(dir.path() / "data-direct", services);
    // Sent while the VPN is still connected, so the failure comes from the missing port and not
    // from a tunnel that is down.
    const std::string unrouted = call_http(direct, chip, testing::kStudioPageUrl);
    EXPECT_TRUE(unrouted.starts_with("plugin call failed: HTTP request failed: ")) << unrouted;

    // Switches the VPN off while the gateway and the key store still exist.
    ASSERT_TRUE(service.start(false, keys, testing::kStudioServerUrl));
  }
  peer.leave_client();
}

}  // namespace
}  // namespace novra::net
