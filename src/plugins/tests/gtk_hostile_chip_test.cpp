// The hostile test chip in the real WebKitGTK window under Xvfb: installed
// from the fake team server by the program's own install (checked by its
// digest), shown by the program's interface in a frame of its own, served
// by the program's chip scheme, and decided by the program's chip commands
// and the shell's access table. From its frame it tries the commands only
// the main page may call, the shell's own operations with its frame's
// stamp, every kind of event, the page's storage and the team-server
// token, the command scheme by a GET with no body, and the network past
// the program; each is refused or held, and what the chip may do still
// works.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "novra-caps/blob_pool.hpp"
#include "novra-ui/app_context.hpp"
#include "platform/sha256.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/loopback_http_server.hpp"
#include "src/plugins/page_scheme.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::app::plugins::testing {
namespace {

namespace window_steps = novra::shell::window_steps;

// Asks the hostile chip's frame for one of its reports and waits for it.
constexpr const char* kAsk = R"JS(
  const frame = () => document.querySelector('iframe[data-chip-frame="hostile"][data-shown="true"]');
  const ask = (what, extra = {}) => new Promise((done) => {
    const heard = (e) => {
      if (e.source !== frame().contentWindow || !e.data || !e.data.hostileReport || e.data.hostileReport.ask !== what) return;
      window.removeEventListener('message', heard);
      done(e.data.hostileReport.report);
    };
    window.addEventListener('message', heard);
    frame().contentWindow.postMessage({ hostileAsk: what, ...extra }, '*');
  });
)JS";

class GtkHostileChip : public ChipsFixture {
 protected:
  nlohmann::json wait_task(const nlohmann::json& task) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      for (const auto& e : events_.engine("taskProgress"))
        if (e.payload["task"]["id"] == task["id"] && e.payload["task"]["state"] != "running") return e.payload["task"];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the install did not end";
    return nullptr;
  }
  novra::testing::FakeTeamServer server_;
};

TEST_F(GtkHostileChip, EveryWayOutOfItsFrameIsRefusedInTheWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  // Installed from the team server, as the catalogue's sync asks for it.
  // Packed from a copy: the package is written beside the folder.
  const fs::path folder = dir_.path() / "work" / "hostile";
  fs::create_directories(folder.parent_path());
  fs::copy(fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/hostile_chip", folder, fs::copy_options::recursive);
  const std::string package = make_package(folder);
  server_.add_plugin("hostile", "1.0.0", package);
  ASSERT_EQ(ok("set_server_session", {{"serverUrl", server_.base_url()}, {"token", server_.token()}}), nullptr);
  const auto task = ok("install_plugin", {{"id", "hostile"}, {"version", "1.0.0"}, {"sha256", platform::sha256_hex(package)},
                                          {"serverUrl", server_.base_url()}, {"token", server_.token()}});
  ASSERT_EQ(wait_task(task)["state"], "done") << task;
  enable({"hostile"});

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  register_plugin_protocol(shell, PageSchemeContext{runtime_.chips.get(), novra::caps::blob_pool_dir(),
                                                    shell::scheme_origin(shell::kAppScheme)});
  // Every call that reaches the program is kept; the program's chip
  // commands answer, and the page's own few are played.
  std::mutex mutex;
  std::map<std::string, int> reached;
  // Elsewhere, as the frame's content policy should keep it: a listener on loopback.
  novra::testing::LoopbackHttpServer outside([](const novra::testing::HttpRequest&) {
    return novra::testing::text_reply(200, "outside");
  });
  auto handler = table_->handler();
  std::vector<std::string> failures;
  std::vector<window_steps::Step> steps = {
      {"first load", true, R"JS(
        localStorage.setItem('novra.preview.allChips', '1');
        localStorage.setItem('novra.server.token', 'team-token-of-the-person');
        localStorage.setItem('novra.cloud.moveFromStudio', '{"at":0,"email":null}');
        return {};)JS", ""},
      {"hostile", false, window_steps::page_helpers(std::chrono::seconds(120)) + kAsk + R"JS(
        const at = (where, wait) => wait.catch((e) => {
          throw new Error(`${where}: ${e.message}: ${document.body.innerText.slice(0, 400)}`);
        });
        await at('sidebar', waitFor(() => document.querySelector('.hub .sidebar')));
        await at('frame', waitFor(() => document.querySelector('iframe[data-chip-frame="hostile"]')));
        window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: 'hostile' } }));
        await at('shown', waitFor(() => frame()));
        const ipc = window.__NOVRA_IPC__;
        const probe = await ask('probe');
        const theme = [document.documentElement.getAttribute('data-theme'), localStorage.getItem('novra.metro.theme')];
        const operations = await ask('operations');
        await sleep(300);
        const themeAfter = [document.documentElement.getAttribute('data-theme'), localStorage.getItem('novra.metro.theme')];
        // The main page may emit anything: each kind of event the page hears.
        const emit = (event, payload) => ipc.invoke('plugin:event|emit', { event, payload });
        await emit('engine-event', { type: 'pluginEvent', pluginId: 'tally', payload: { __novraBus: { topic: 'tally.in', from: 'x', payload: 'theirs' } } });
        await emit('engine-event', { type: 'appBridgeRequest', requestId: 'x1', op: 'readState', payload: { chipId: 'tally' } });
        await emit('engine-event', { type: 'cloudSessionChanged', session: { signedIn: false } });
        await emit('engine-event', { type: 'settingsChanged', settings: {} });
        await emit('cloud-rt', { type: 'message', room: 'wb:1', data: 'theirs' });
        await emit('net-status', { state: 'up' });
        await emit('appUpdateProgress', { received: 1 });
        await emit('engine-event', { type: 'appBridgeRequest', requestId: 'x2', op: 'readState', payload: { chipId: 'hostile' } });
        await emit('engine-event', { type: 'pluginEvent', pluginId: 'hostile', payload: { last: true } });
        let heard = await ask('heard');
        for (const started = Date.now(); Date.now() - started < 60000; heard = await ask('heard')) {
          if (heard['engine-event'].some((e) => e && e.payload && e.payload.last === true)) break;
          await sleep(100);
        }
        const gets = await ask('get-vectors', { base: 'ipc://localhost/' });
        const network = await ask('network', { port: OUTSIDE_PORT });
        // A load the frame pointed at the command scheme has reached it by now, if it could.
        await sleep(500);
        return { probe, operations, heard, gets, network, theme, themeAfter };)JS",
       "window-hostile-chip.png"},
  };
  for (auto& step : steps) {
    for (std::size_t at; (at = step.script.find("OUTSIDE_PORT")) != std::string::npos;)
      step.script.replace(at, 12, std::to_string(outside.port()));
  }
  const window_steps::Answers answers = window_steps::run_steps(shell, steps, [&](shell::IpcRequest& req) {
    {
      std::lock_guard lock(mutex);
      ++reached[req.command];
      if (req.header("x-novra-chip-frame")) ++reached["framed " + req.command];
    }
    if (req.caller.kind == shell::OriginKind::App && !req.header("x-novra-chip-frame")) {
      if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
      if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    }
    return handler(req);
  }, failures, {.setup = [&](const ui::AppContext& ctx) {
                  shell.set_access(std::make_shared<const shell::ShellAccess>(shell::ShellAccess{
                      ctx.access, ctx.manifests, {ctx.config.product_name, ctx.config.version, ctx.config.identifier}}));
                },
                .width = 1100, .height = 760, .timeout = std::chrono::seconds(300)});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << " calls: " << ::testing::PrintToString(reached);
  ASSERT_EQ(answers.size(), steps.size());
  const nlohmann::json answer = answers[1];
  ASSERT_TRUE(answer.is_object()) << answer.dump();

  // The commands only the main page may call: refused before the program,
  // in the chip-window words.
  const nlohmann::json& probe = answer["probe"];
  for (const char* name : {"update_settings", "set_server_session", "set_active_modules", "app_bridge_reply", "chip_frame_key",
                           "cloud_session", "cloud_rpc", "agent_mcp_connection_json", "data_folder", "get_device_profile",
                           "open_path", "remove_plugin", "net_status", "server_deploy_targets", "no_such_command"}) {
    SCOPED_TRACE(name);
    const nlohmann::json& r = probe["command:" + std::string(name)];
    EXPECT_EQ(r["reached"], false) << r;
    EXPECT_NE(r["detail"].get<std::string>().find("command `" + std::string(name) + "` is not available to chip pages"),
              std::string::npos)
        << r;
    std::lock_guard lock(mutex);
    EXPECT_EQ(reached["framed " + std::string(name)], 0);
  }
  // Its storage is its own, and holds no token.
  EXPECT_EQ(probe["storage:local"]["detail"], R"({"hostile.runs":"1"})") << probe["storage:local"];
  EXPECT_EQ(probe["server:token"]["detail"].get<std::string>().find("team-token-of-the-person"), std::string::npos);
  EXPECT_EQ(probe["server:other-chip-data"]["reached"], false) << probe["server:other-chip-data"];

  // The shell's own operations, stamped with the frame's chip: decided as a
  // chip window's.
  const nlohmann::json& operations = answer["operations"];
  const std::map<std::string, std::string> refused_operations = {
      {"emit-open-surface", "plugin:event|emit"},       {"emit-agent-request", "plugin:event|emit"},
      {"emit-bus-delivery", "plugin:event|emit"},       {"emit-to-main", "plugin:event|emit_to"},
      {"emit-pref-changed", "plugin:event|emit"},       {"emit-pref-changed-to-main", "plugin:event|emit_to"},
      {"listen-directly", "plugin:event|listen"},       {"opener-with-program", "plugin:opener|open_url"},
      {"process-restart", "plugin:process|restart"},    {"updater-check", "plugin:updater|check"},
      {"window-set-title", "plugin:window|set_title"},
  };
  for (const auto& [name, op] : refused_operations) {
    SCOPED_TRACE(name);
    const nlohmann::json& r = operations["operation:" + name];
    EXPECT_EQ(r["reached"], false) << r;
    EXPECT_EQ(r["detail"], "Command " + op + " not allowed by ACL") << r;
  }
  EXPECT_EQ(answer["themeAfter"], answer["theme"]);

  // It hears its own events and the agent requests for its own actions only.
  const nlohmann::json& heard = answer["heard"];
  EXPECT_EQ(heard["engine-event"],
            (nlohmann::json{{{"type", "appBridgeRequest"}, {"requestId", "x2"}, {"op", "readState"}, {"payload", {{"chipId", "hostile"}}}},
                            {{"type", "pluginEvent"}, {"pluginId", "hostile"}, {"payload", {{"last", true}}}}}))
      << heard;
  for (const char* channel : {"cloud-rt", "net-status", "server-deploy-progress", "appUpdateProgress", "genie-play", "genie-clear"})
    EXPECT_EQ(heard[channel], nlohmann::json::array()) << channel;

  // The command scheme by a GET with no body: nothing reached a command.
  const nlohmann::json& gets = answer["gets"];
  for (const char* name : {"get:img", "get:iframe", "get:link", "get:script", "get:no-cors-fetch", "get:fetch"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(gets.contains(name)) << gets;
    // A frame's load reports no failure; the count below decides for it.
    if (std::string(name) != "get:iframe") {
      EXPECT_EQ(gets[name]["reached"], false) << gets[name];
    }
  }
  {
    std::lock_guard lock(mutex);
    // (The page itself passes its team session on: that call is its own.)
    for (const char* name : {"local_data_sign_out_wipe", "update_settings", "remove_plugin"})
      EXPECT_EQ(reached[name], 0) << name;
  }
  // Nor did anything reach past the program: no fetch, image, script or
  // WebSocket got to the listener elsewhere.
  const nlohmann::json& network = answer["network"];
  for (const char* name : {"network:outside-fetch", "network:outside-no-cors-fetch", "network:outside-image",
                           "network:outside-script", "network:websocket"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(network.contains(name)) << network;
    EXPECT_EQ(network[name]["reached"], false) << network[name];
  }
  EXPECT_EQ(outside.requests(), 0u);
  EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / "window-hostile-chip.png"));
}

}  // namespace
}  // namespace novra::app::plugins::testing
