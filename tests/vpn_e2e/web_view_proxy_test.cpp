// The real WebKitGTK window with the gateway as its proxy: a page of a
// studio host that only the tunnel can reach loads, its name resolved on the
// gateway's side, and the gateway admits WebKit's network process because
// this program started it.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-net/gateway.hpp"
#include "novra-net/helper_session.hpp"
#include "novra-net/peer_check.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net {
namespace {

TEST(WebViewProxy, StudioPageLoadsThroughTheGateway) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  // The reply echoes the Host header, so the text read back from the page shows the name and port
  // WebKit asked for, not the address the name was mapped to.
  novra::testing::LoopbackHttpServer studio([](const novra::testing::HttpRequest& r) {
    return novra::testing::HttpReply{.status = 200,
                                     .headers = {{"Content-Type", "text/html"}},
                                     .body = "<title>studio</title><p>hello from " + r.headers.at("host") + "</p>"};
  });
  novra::testing::ScratchDir dir;
  std::ofstream(dir.path() / "control.json") << nlohmann::json{{"map", {{"studio.lan", "127.0.0.1"}}}}.dump();
  // Set before helper_start, because a child process takes its environment when it starts.
  novra::testing::ScopedEnv control("NOVRA_FAKE_HELPER_CONTROL", (dir.path() / "control.json").c_str());

  auto targets = gateway_build_targets({"10.77.0.0/24"}, std::string("http://studio.lan:8787"));
  ASSERT_TRUE(targets);
  auto gateway = gateway_start(*targets);  // the web view policy: WebKit's processes of this program
  ASSERT_TRUE(gateway) << net_error_display(gateway.error());
  GatewayState& state = *(*gateway)->state();
  // No NetService runs in this test, so the test itself marks the tunnel as required and then
  // hands over the helper's dialer, both before the window makes its first request.
  state.tunnel_required = true;
  TunnelConfig config{.privateKey = "k", .addresses = {"10.77.0.2/32"}, .publicKey = "p", .endpoint = "e:1",
                      .allowedIPs = {"10.77.0.0/24"}};
  auto helper = helper_start(HelperLaunch{.helper_path = FAKE_HELPER}, config);
  ASSERT_TRUE(helper);
  gateway_set_tunnel(state, (*helper)->dialer());

  // The scratch directory is declared before the shell, so it is destroyed after it, and the web
  // data folder stays in place for as long as the window may use it.
  auto made = shell::make_gtk_shell({"Novra", "", dir.path() / "web"});
  ASSERT_TRUE(made) << made.error().text;
  shell::GtkShell& s = **made;
  s.set_network_proxy(gateway_proxy_url((*gateway)->port(), false));
  std::string url = fmt::format("http://studio.lan:{}/page", studio.port());
  std::string text;
  std::vector<std::string> errors;
  // run blocks until exit is called and returns its code, so the locals captured by reference
  // outlive the callbacks. 0 comes from the finished script, 9 from the timeout.
  int code = s.run([&] {
    shell::WindowSpec w;
    w.label = "main";
    w.url = url;
    w.title = "studio";
    w.width = 800;
    w.height = 600;
    ASSERT_TRUE(s.create_window(w).has_value());
    s.on_load_finished("main", [&](const std::string&) {
      s.run_page_script("main", "return document.body.textContent;", [&](std::expected<std::string, novra::shell::ShellError> r) {
        // The script's result arrives as JSON text, so a quoted string is unwrapped. Parsing with
        // exceptions off turns malformed text into a value that is not a string, and the raw text
        // is then kept.
        if (r) text = nlohmann::json::parse(*r, nullptr, false).is_string() ? nlohmann::json::parse(*r).get<std::string>() : *r;
        else errors.push_back(r.error().text);
        s.exit(0);
      });
    });
    g_timeout_add_seconds(60, [](gpointer p) -> gboolean { static_cast<shell::GtkShell*>(p)->exit(9); return G_SOURCE_REMOVE; }, &s);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The HTML parser puts the title into the head, so the body's text is the paragraph alone.
  EXPECT_EQ(text, fmt::format("hello from studio.lan:{}", studio.port()));
  EXPECT_EQ(studio.requests(), 1u);
  EXPECT_EQ(state.rejected_count.load(), 0u);
}

}  // namespace
}  // namespace novra::net
