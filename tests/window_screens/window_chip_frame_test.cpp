// A hostile chip kept apart in the real WebKitGTK window under Xvfb. The
// main page shows the test chip "prober" inline, in a frame of its own; from
// there the chip reaches for the main page's commands, another chip's data
// and secrets, the program's settings, the command channel with and without
// the page's cookie, and the page around it (a file outside every root is
// the real program's to refuse: HeadlessPage.ChipIsolation); it loads a
// file of its bound folder by the key the page asked for its frame. The
// commands are decided by the program's own command table and caller rule
// (a few stand-in bodies behind them), so each refusal is the
// program's; the chip's own data calls work, and it writes its outcomes
// where the test reads them. One shell per process: this test has a program
// of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/loopback_http_server.hpp"
#include "src/app/app_handle.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;
using app::ArgKind;
using app::CommandCall;
using app::CommandDef;
using app::CommandResult;
using app::Reply;
using app::Runs;

TEST(WindowScreens, AChipFrameReachesOnlyWhatItsChipMay) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-chip-frame-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  const fs::path chip_dir = fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/prober_chip";
  std::ifstream manifest_in(chip_dir / "manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(manifest_in);
  const nlohmann::json installed = nlohmann::json::array({{{"id", "prober"}, {"version", "1.0.0"}, {"status", "ok"},
                                                           {"uiUrl", "novra-plugin://localhost/prober/1.0.0/ui.js"},
                                                           {"manifest", manifest}, {"sideload", false}}});
  std::vector<std::string> served;
  // The chip's bound file, served (as the program's chip scheme does) only
  // to an address with the key the page was given for the chip's frame.
  const std::string bound_file = "novra-plugin://localhost/__fs__/prober/lib/probe%20note.txt";
  std::vector<std::string> bound_asks;
  std::vector<std::string> other_asks;  // chip scheme files not the prober's, vault files
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    if (req.url.starts_with("novra-plugin://localhost/__fs__/")) {
      bound_asks.push_back(req.url);
      const std::string note = "bound note";
      if (req.url == bound_file + "?frame=key-for-prober")
        return (void)r.respond({200, "text/plain", {{"Access-Control-Allow-Origin", "*"}}, {note.begin(), note.end()}});
      return (void)r.respond({404, "", {}, {}});
    }
    if (!req.url.starts_with("novra-plugin://localhost/prober/")) other_asks.push_back(req.url);
    window_steps::serve_folder(chip_dir, "novra-plugin://localhost/prober/1.0.0/", req, r, served);
  });
  shell.register_scheme(std::string(kAssetScheme), [&](SchemeRequest req, SchemeResponder r) {
    other_asks.push_back(req.url);
    r.respond({404, "", {}, {}});
  });
  // Elsewhere, as the frame's content policy should keep it: an outside
  // server, a loopback listener for a WebSocket.
  novra::testing::LoopbackHttpServer outside([](const novra::testing::HttpRequest&) {
    return novra::testing::text_reply(200, "outside");
  });

  // The program's table, with stand-in bodies that record that they ran.
  app::ManagedState state;
  app::AppHandle handle{nullptr, &state, nullptr};
  app::CommandTable table(handle);
  std::map<std::string, int> ran;
  std::map<std::string, nlohmann::json> documents;  // "<chip>/<collection>/<id>"
  auto doc_key = [](CommandCall& c) {
    return c.get<std::string>("pluginId") + "/" + c.get<std::string>("collection") + "/" + c.get<std::string>("id");
  };
  const std::vector<app::ArgSpec> key_args = {{"pluginId", ArgKind::text}, {"collection", ArgKind::text}, {"id", ArgKind::text}};
  table.add(CommandDef{.name = "caps_data_get", .args = key_args, .runs = Runs::sync,
                       .body = [&](CommandCall& c) -> CommandResult {
                         ++ran["caps_data_get"];
                         auto it = documents.find(doc_key(c));
                         return Reply::json_text(it == documents.end() ? "null" : it->second.dump());
                       }});
  table.add(CommandDef{.name = "caps_data_put",
                       .args = {{"pluginId", ArgKind::text}, {"collection", ArgKind::text}, {"id", ArgKind::text},
                                {"body", ArgKind::json, false, {}, true}},
                       .runs = Runs::sync,
                       .body = [&](CommandCall& c) -> CommandResult {
                         ++ran["caps_data_put"];
                         documents[doc_key(c)] = c.get<nlohmann::json>("body");
                         return Reply::null();
                       }});
  // Arguments as the program's own commands declare them; a body counts
  // only the calls that came from the chip's frame (the page makes its own).
  const std::vector<std::pair<const char*, std::vector<app::ArgSpec>>> stand_ins = {
      {"update_settings", {}},
      {"set_server_session", {}},
      {"caps_secrets_list", {{"pluginId", ArgKind::text}}},
      // Takes no arguments: a body-less request for it is a whole call.
      {"local_data_sign_out_wipe", {}},
  };
  for (const auto& [name, args] : stand_ins) {
    table.add(CommandDef{.name = name, .args = args, .runs = Runs::sync,
                         .body = [&ran, name](CommandCall& c) -> CommandResult {
                           if (c.request().header("x-novra-chip-frame")) ++ran[name];
                           ++ran[std::string("any ") + name];
                           return Reply::json_text(R"("reached")");
                         }});
  }
  // The main page's own call for its frame's key; the stand-in key is the
  // one the scheme above takes.
  table.add(CommandDef{.name = "chip_frame_key", .args = {{"chipId", ArgKind::text}}, .runs = Runs::sync,
                       .body = [&ran](CommandCall& c) -> CommandResult {
                         ++ran["chip_frame_key"];
                         if (c.request().header("x-novra-chip-frame")) ++ran["framed chip_frame_key"];
                         return Reply::json_text(nlohmann::json("key-for-" + c.get<std::string>("chipId")).dump());
                       }});
  documents["tally/notes/n1"] = {{"text", "tally only"}};
  // The prober ends by pointing its own frame at the command channel.
  documents["prober/probe/config"] = {{"navigate", true},        {"port", outside.port()},
                                      {"blob", std::string(64, 'b') + ".png"}, {"vaultFile", "/etc/hostname"},
                                      {"operations", true}};
  std::vector<Caller> direct_callers;
  std::string version;  // the program's, as the access table's identity gives it

  const std::vector<window_steps::Step> steps = {
      {"first load", true, "localStorage.setItem('novra.preview.allChips', '1'); return {};", ""},
      {"prober", false, window_steps::page_helpers(std::chrono::seconds(120)) + R"JS(
        const at = (where, wait) => wait.catch((e) => {
          throw new Error(`${where}: ${e.message}: ${document.body.innerText.slice(0, 400)}`);
        });
        await at('sidebar', waitFor(() => document.querySelector('.hub .sidebar')));
        await at('frame', waitFor(() => document.querySelector('iframe[data-chip-frame="prober"]')));
        window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: 'prober' } }));
        await at('shown', waitFor(() => document.querySelector('iframe[data-chip-frame="prober"][data-shown="true"]')));
        let results = null;
        const started = Date.now();
        while (results === null && Date.now() - started < 120000) {
          results = await window.__NOVRA_IPC__.invoke('test_probe_results');
          if (results === null) await sleep(100);
        }
        // The frame's last act, a navigation of itself, reaches the shell meanwhile.
        await sleep(3000);
        const frame = document.querySelector('iframe[data-chip-frame="prober"]');
        return { results, sandbox: frame.getAttribute('sandbox'), slot: !!document.querySelector('#chip-inline [data-chip-frame-slot="prober"]') };)JS",
       "window-chip-frame-prober.png"},
  };
  std::vector<std::string> failures;
  const window_steps::Answers answers = window_steps::run_steps(shell, steps, [&](IpcRequest& req) {
    if (req.command == "test_probe_results") {
      auto it = documents.find("prober/probe/results");
      return req.responder.ok_json(it == documents.end() ? "null" : it->second.dump()), true;
    }
    if (req.caller.kind != OriginKind::App) direct_callers.push_back(req.caller);
    if (table.dispatch(req)) return true;
    if (req.caller.kind != OriginKind::App || req.header("x-novra-chip-frame")) return false;
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures, {.setup = [&](const ui::AppContext& ctx) {
                  // The program's own access table, so that the frame's calls
                  // of the shell's operations meet the rule for chips.
                  version = ctx.config.version;
                  shell.set_access(std::make_shared<const ShellAccess>(ShellAccess{
                      ctx.access, ctx.manifests, {ctx.config.product_name, ctx.config.version, ctx.config.identifier}}));
                },
                .width = 1100, .height = 760, .timeout = std::chrono::seconds(300)});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  const nlohmann::json& answer = answers[1];
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_EQ(answer["slot"], true);
  EXPECT_EQ(answer["sandbox"].get<std::string>().find("allow-same-origin"), std::string::npos) << answer.dump();
  const nlohmann::json& results = answer["results"];
  ASSERT_TRUE(results.is_object()) << answer.dump();
  const std::map<std::string, std::string> refused = {
      {"api-update-settings", "command `update_settings` is not available to chip pages"},
      {"api-set-server-session", "command `set_server_session` is not available to chip pages"},
      {"other-chip-data", "chip `prober` may not act for chip `tally`"},
      {"other-chip-secrets", "chip `prober` may not act for chip `tally`"},
      {"channel-with-cookie", ""},
      {"channel-without-cookie", ""},
      {"parent-document", ""},
      {"top-location", ""},
      {"top-sdk", ""},
  };
  for (const auto& [name, words] : refused) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(results.contains(name)) << results.dump();
    EXPECT_EQ(results[name]["reached"], false) << results[name].dump();
    EXPECT_NE(results[name]["detail"].get<std::string>().find(words), std::string::npos) << results[name].dump();
  }
  EXPECT_EQ(results["own-data"]["reached"], true) << results["own-data"].dump();
  // Of the shell's operations, the frame reaches one the rule leaves to
  // chips, and is refused one that stays with the main window.
  EXPECT_EQ(results["operation-app-version"]["reached"], true) << results["operation-app-version"].dump();
  EXPECT_EQ(results["operation-app-version"]["detail"], nlohmann::json(version).dump()) << version;
  EXPECT_EQ(results["operation-tray-lookup"]["reached"], false) << results["operation-tray-lookup"].dump();
  EXPECT_EQ(results["operation-tray-lookup"]["detail"], "Command plugin:tray|get_by_id not allowed by ACL")
      << results["operation-tray-lookup"].dump();
  // Its bound file loads by the address the SDK gave it in its frame, which
  // carries the key the page asked for.
  EXPECT_EQ(results["own-bound-file"]["reached"], true) << results["own-bound-file"].dump();
  EXPECT_NE(results["own-bound-file"]["detail"].get<std::string>().find("bound note"), std::string::npos);
  EXPECT_GE(ran["chip_frame_key"], 1);
  EXPECT_EQ(ran["framed chip_frame_key"], 0);
  EXPECT_EQ(bound_asks, std::vector<std::string>{bound_file + "?frame=key-for-prober"});
  // No refused body ran, the other chip's document is as it was, and the
  // calls the frame made straight to the command channel came from an
  // opaque origin.
  for (const char* name : {"update_settings", "set_server_session", "caps_secrets_list"})
    EXPECT_EQ(ran[name], 0) << name;
  // Nor did the body-less request the frame pointed at the command scheme
  // pass for the page's: the page itself changes no settings here. Nor did
  // any of the loads, the no-cors fetch and the navigation it pointed at a
  // command that takes no arguments.
  EXPECT_EQ(ran["any update_settings"], 0);
  EXPECT_EQ(ran["any local_data_sign_out_wipe"], 0);
  for (const char* name : {"get-img", "get-iframe", "get-link", "get-script", "get-no-cors-fetch"})
    EXPECT_TRUE(results.contains(name)) << name;
  // The content policy held back every load from elsewhere and every file
  // that is not the chip's: nothing reached the outside listener or the
  // schemes, and the frame saw each fail.
  for (const char* name : {"outside-fetch", "outside-image", "loopback-socket", "other-chip-file-image",
                           "other-chip-file-fetch", "blob-image", "vault-image"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(results.contains(name)) << results.dump();
    EXPECT_EQ(results[name]["reached"], false) << results[name].dump();
  }
  EXPECT_EQ(outside.requests(), 0u);
  EXPECT_TRUE(other_asks.empty()) << ::testing::PrintToString(other_asks);
  EXPECT_EQ(documents["tally/notes/n1"], (nlohmann::json{{"text", "tally only"}}));
  EXPECT_EQ(documents["prober/notes/n1"], (nlohmann::json{{"text", "mine"}}));
  for (const Caller& c : direct_callers) EXPECT_EQ(c.kind, OriginKind::Remote) << c.origin;
  EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / "window-chip-frame-prober.png"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
