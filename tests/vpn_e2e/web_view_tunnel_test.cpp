// The real WebKitGTK window with the gateway as its proxy while the real
// tunnel helper carries it to wireguard-go: a page served inside the studio
// network namespace loads, its name resolved on the gateway's side, and the
// gateway admits WebKit's network process of this program.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-net/gateway.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/net_service.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "platform/child_group.hpp"
#include "platform/credential_store.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/vpn_e2e/studio_site.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;
using tunnel::testing::PeerNetns;

constexpr const char* kServerUrl = testing::kStudioServerUrl;

TEST(WebViewTunnel, StudioPageLoadsInTheWindowThroughTheTunnel) {
  std::optional<std::string> missing = PeerNetns::missing();
  if (!missing && ::access("/usr/bin/Xvfb", X_OK) != 0) missing = "Xvfb is not installed";
  NOVRA_REQUIRE_OR_SKIP(missing);
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  PeerNetns peer;
  testing::StudioSite site(peer, "<title>studio</title><p>inside the studio</p>");
  ASSERT_FALSE(site.failure) << *site.failure;
  novra::testing::ScratchDir dir;

  peer.enter_client();
  {
    // The inner block creates the gateway, the service and the shell after enter_client and
    // destroys them before leave_client, so their whole life is spent on the client's side.
    platform::MemoryCredentialStore creds;
    TunnelKeyStore keys(creds, nullptr);
    TunnelConfig config = testing::studio_tunnel_config(peer);
    // start is given the key store and not the config, so the config has to be saved first.
    ASSERT_TRUE(keys.save(config));
    auto targets = gateway_build_targets(config.allowedIPs, std::string(kServerUrl));
    ASSERT_TRUE(targets);
    auto gateway = gateway_start(*targets);  // the web view policy: WebKit's processes of this program
    ASSERT_TRUE(gateway) << net_error_display(gateway.error());
    // Declared after the gateway, so it is destroyed first, while the gateway whose state it was
    // given still exists.
    NetService service((*gateway)->state(), (*gateway)->port(), NetServiceOptions{.helper_path = NOVRA_TUNNEL_HELPER});
    auto started = service.start(true, keys, kServerUrl);
    ASSERT_TRUE(started) << net_error_display(started.error());
    // start returning without an error does not yet mean connected, so the state is polled every
    // 50 ms for up to 30 s. Running out of time just ends the loop, and the assertion after it
    // reports the state reached.
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (service.state().get().state != VpnStateCode::connected && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(service.state().get().state, VpnStateCode::connected) << vpn_state_to_json(service.state().get()).dump();

    auto made = shell::make_gtk_shell({"Novra", "", dir.path() / "web"});
    ASSERT_TRUE(made) << made.error().text;
    shell::GtkShell& s = **made;
    s.set_network_proxy(gateway_proxy_url((*gateway)->port(), false));
    std::string text;
    std::vector<std::string> errors;
    int code = s.run([&] {
      shell::WindowSpec w;
      w.label = "main";
      w.url = "http://echo.studio.test:8787/page.html";
      w.title = "studio";
      w.width = 800;
      w.height = 600;
      ASSERT_TRUE(s.create_window(w).has_value());
      s.on_load_finished("main", [&](const std::string&) {
        s.run_page_script("main", "return document.body.textContent;", [&](std::expected<std::string, novra::shell::ShellError> r) {
          // One of three things is kept: the error's text, the unwrapped JSON string, or the raw
          // result if it is not a JSON string. exit follows in each case, so a failed script ends
          // the run at once instead of waiting for the timeout.
          if (!r) errors.push_back(r.error().text);
          else if (auto v = nlohmann::json::parse(*r, nullptr, false); v.is_string()) text = v.get<std::string>();
          else text = *r;
          s.exit(0);
        });
      });
      // GLib takes a plain function pointer, so the lambda captures nothing and gets the shell
      // through its data argument. G_SOURCE_REMOVE makes the timer fire once.
      g_timeout_add_seconds(60, [](gpointer p) -> gboolean { static_cast<shell::GtkShell*>(p)->exit(9); return G_SOURCE_REMOVE; }, &s);
    });
    EXPECT_EQ(code, 0);
    // front is evaluated only when the check fails, which means there is at least one error,
    // because a passing gtest check skips what is streamed to it.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(text, "inside the studio");
    EXPECT_EQ((*gateway)->state()->rejected_count.load(), 0u);
    ASSERT_TRUE(service.start(false, keys, kServerUrl));
  }
  peer.leave_client();
}

}  // namespace
}  // namespace novra::net
