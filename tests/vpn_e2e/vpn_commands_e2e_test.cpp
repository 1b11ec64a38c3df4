// The studio VPN as a user drives it, through the net_* commands, with the
// real tunnel helper against wireguard-go: a WireGuard file is imported
// (without a running gateway that asks for a restart), the program starts
// again from what was stored and switches the VPN on, net_status follows it
// to connected with a handshake, the program's own HTTP client reaches a page
// inside the studio network through the gateway, and switching off ends it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-tunnel/tests/peer_netns.hpp"
#include "platform/child_group.hpp"
#include "platform/credential_store.hpp"
#include "shell/scripted_dialogs.hpp"
#include "src/command/command_table.hpp"
#include "src/net/net_commands.hpp"
#include "src/net/net_host.hpp"
#include "src/net/net_setup.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/vpn_e2e/studio_site.hpp"

namespace novra::app::net {
namespace {

using namespace std::chrono_literals;
using tunnel::testing::PeerNetns;

constexpr const char* kServerUrl = novra::net::testing::kStudioServerUrl;

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A GET through the gateway with this process's own libcurl: the gateway
// admits the program itself.
std::string fetch_through(std::uint16_t port, const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return body;
  const std::string proxy = fmt::format("socks5h://127.0.0.1:{}", port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK) body.clear();
  curl_easy_cleanup(curl);
  return body;
}

// One run of the program: its managed state, table and the VPN's host.
struct Program {
  Program(std::shared_ptr<platform::CredentialStore> creds, bool set_up) {
    app.state = &state;
    app.events = &sink;
    app.runtime = runtime.get();
    app.dialogs = &dialogs;
    register_net_commands(table);
    host = net_host_create(creds, NetHostOptions{.server_url = kServerUrl, .helper_path = NOVRA_TUNNEL_HELPER, .http = app.http});
    state.manage(host);
    if (set_up) net_setup(*host, sink);
  }
  ~Program() {
    host->stop();
    runtime.stop();
  }
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto c = app::testing::make_call(command, args);
    table.dispatch(c.request);
    return app::testing::answer_of(c);
  }
  nlohmann::json ok(const std::string& command, const std::string& args = "{}") {
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with("ok:")) << command << ": " << answer;
    return answer.starts_with("ok:") ? nlohmann::json::parse(answer.substr(3), nullptr, false) : nlohmann::json();
  }
  // net_status until `done` holds or `limit` passes; the last answer.
  nlohmann::json status_until(const std::function<bool(const nlohmann::json&)>& done, std::chrono::seconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    nlohmann::json s = ok("net_status");
    while (!done(s) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(100ms);
      s = ok("net_status");
    }
    return s;
  }

  ManagedState state;
  app::testing::RecordingSink sink;
  app::testing::OwnedTaskRuntime runtime;
  shell::ScriptedFileDialogs dialogs;
  AppHandle app;
  CommandTable table{app};
  std::shared_ptr<NetHost> host;
};

TEST(VpnCommandsEndToEnd, ImportRestartConnectStatusBrowseDisconnect) {
  NOVRA_REQUIRE_OR_SKIP(PeerNetns::missing());

  PeerNetns peer;
  novra::testing::ScratchDir data;
  novra::testing::ScopedEnv data_env{"NOVRA_DATA_DIR", data.path().c_str()};
  novra::testing::ScopedEnv local_env{"LOCALAPPDATA", (data.path() / "local").c_str()};
  novra::net::testing::StudioSite site(peer, "<p>inside the studio</p>");
  ASSERT_FALSE(site.failure) << *site.failure;
  const auto conf = data.path() / "studio.conf";
  std::ofstream(conf) << fmt::format(
      "[Interface]\nPrivateKey = {}\nAddress = 10.77.0.2/32\nDNS = 10.77.0.1\n[Peer]\nPublicKey = {}\n"
      "Endpoint = {}\nAllowedIPs = 10.77.0.0/24\n",
      peer.our_private_key, peer.peer_public_key, peer.endpoint());
  auto creds = std::make_shared<platform::MemoryCredentialStore>();

  peer.enter_client();
  {
    // Nothing stored yet: no gateway runs, so the import asks for a restart.
    Program first(creds, /*set_up=*/true);
    first.dialogs.push(std::vector<std::filesystem::path>{conf});
    auto imported = first.ok("net_import_conf", R"({"deleteFile":true})");
    EXPECT_EQ(imported["view"]["configured"], true);
    EXPECT_EQ(imported["view"]["restartRequired"], true);
    EXPECT_FALSE(std::filesystem::exists(conf));
    EXPECT_EQ(imported.dump().find(peer.our_private_key), std::string::npos);
  }
  {
    Program second(creds, /*set_up=*/true);
    ASSERT_TRUE(second.host->gateway) << "the stored configuration started no gateway";
    auto on = second.ok("net_set_enabled", R"({"enabled":true})");
    EXPECT_EQ(on["enabled"], true);
    auto connected = second.status_until(
        [](const nlohmann::json& s) {
          return s["status"]["state"] == "connected" && s["status"]["peer"].is_object() &&
                 s["status"]["peer"].value("handshakeAgeSec", -1) >= 0;
        },
        45s);
    ASSERT_EQ(connected["status"]["state"], "connected") << connected.dump();
    EXPECT_GE(connected["status"]["peer"].value("handshakeAgeSec", -1), 0) << connected.dump();
    EXPECT_EQ(connected["active"], true);

    EXPECT_EQ(fetch_through(second.host->gateway->port(), "http://echo.studio.test:8787/page.html"),
              "<p>inside the studio</p>");

    auto off = second.ok("net_set_enabled", R"({"enabled":false})");
    EXPECT_EQ(off["enabled"], false);
    auto stopped = second.status_until([](const nlohmann::json& s) { return s["status"]["state"] == "off"; }, 15s);
    EXPECT_EQ(stopped["status"]["state"], "off") << stopped.dump();
  }
  peer.leave_client();
}

}  // namespace
}  // namespace novra::app::net
