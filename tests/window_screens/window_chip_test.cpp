// A chip's own window in the real WebKitGTK under Xvfb: the main page in
// chip-window mode imports the test chip's module from the chip scheme (a
// second custom scheme, so the module crosses origins as in the product),
// activates it and renders its view with the host SDK's kit; the picture is
// written under the build folder. The program behind the page is played by
// a handler that answers the few commands the page asks for. One shell per
// process: this test has a program of its own.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "ui/app_context.hpp"
#include "ui/asset_serve.hpp"
#include "ui/shell_window.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWaitFor = R"JS(
  const waitFor = (test) => new Promise((resolve, reject) => {
    const started = Date.now();
    const t = setInterval(() => {
      if (test()) { clearInterval(t); resolve(); }
      else if (Date.now() - started > 20000) { clearInterval(t); reject(new Error('timed out')); }
    }, 50);
  });
)JS";

// The test chip's files, as the program's chip scheme serves them:
// novra-plugin://localhost/tally/1.0.0/<file>, allowed to the app's pages.
void serve_test_chip(const SchemeRequest& req, SchemeResponder& r) {
  const std::string prefix = "novra-plugin://localhost/tally/1.0.0/";
  const std::string name = req.url.starts_with(prefix) ? req.url.substr(prefix.size()) : "";
  const fs::path file = fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/tally_chip" / name;
  std::ifstream in(file, std::ios::binary);
  if ((name != "ui.js" && name != "manifest.json") || !in) {
    r.respond({404, "text/plain", {{"Access-Control-Allow-Origin", scheme_origin(kAppScheme)}}, {}});
    return;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  r.respond({200, name == "ui.js" ? "text/javascript" : "application/json",
             {{"Access-Control-Allow-Origin", scheme_origin(kAppScheme)}}, std::move(bytes)});
}

TEST(WindowScreens, AChipRunsInItsOwnWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-chip-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error();
  GtkShell& shell = **made;
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);

  std::ifstream manifest_in(fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/tally_chip/manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(manifest_in);
  const nlohmann::json installed = nlohmann::json::array({{{"id", "tally"}, {"version", "1.0.0"}, {"status", "ok"},
                                                           {"uiUrl", "novra-plugin://localhost/tally/1.0.0/ui.js"},
                                                           {"manifest", manifest}, {"sideload", false}}});
  const ui::AppContext ctx = ui::build_app_context();
  shell.register_scheme(std::string(kAppScheme), [&](SchemeRequest req, SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, scheme_origin(kAppScheme));
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
  shell.register_scheme(std::string(kPluginScheme), [](SchemeRequest req, SchemeResponder r) { serve_test_chip(req, r); });
  shell.set_ipc_handler([&](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  });

  const ui::WindowConfig& main = *ctx.window("main");
  WindowSpec desc = ui::shell_window(main, shell);
  desc.label = "pluginwin-tally-chip";
  desc.title = "Tally";
  desc.width = 720;
  desc.height = 520;
  desc.init_scripts.push_back(R"JS(window.__novraPluginWin = { plugin: 'tally', surface: 'chip', params: { route: '/start' } };)JS");

  nlohmann::json answer;
  std::vector<std::string> failures;
  const std::string script = std::string(kWaitFor) + R"JS(
    await waitFor(() => document.querySelector('#chip-window #tally-count'));
    document.querySelector('#tally-add').click();
    await waitFor(() => document.querySelector('#tally-count').textContent === 'Count: 1');
    await waitFor(() => /^Engine API /.test(document.querySelector('#tally-engine').textContent)
                        && !document.querySelector('#tally-engine').textContent.endsWith('…'));
    await new Promise((r) => setTimeout(r, 300));
    return { name: document.querySelector('#chip-window h1').textContent,
             count: document.querySelector('#tally-count').textContent,
             engine: document.querySelector('#tally-engine').textContent,
             activated: window.__tallyActivated || null };)JS";
  const int code = shell.run([&] {
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished(desc.label, [&](const std::string&) {
      shell.run_page_script(desc.label, script, [&](std::expected<std::string, std::string> r) {
        if (!r) {
          failures.push_back(r.error());
          return shell.exit(1);
        }
        answer = nlohmann::json::parse(*r, nullptr, false);
        shell.snapshot_png(desc.label, shots / "window-chip-tally.png", [&](std::expected<void, std::string> s) {
          if (!s) failures.push_back("picture: " + s.error());
          shell.exit(0);
        });
      });
    });
    g_timeout_add_seconds(90, [](gpointer s) -> gboolean { static_cast<GtkShell*>(s)->exit(9); return G_SOURCE_REMOVE; }, &shell);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(answer["name"], "Tally");
  EXPECT_EQ(answer["count"], "Count: 1");
  EXPECT_EQ(answer["engine"], "Engine API 0.28.0");
  EXPECT_EQ(answer["activated"], (nlohmann::json{{"id", "tally"}, {"baseUrl", "novra-plugin://localhost/tally/1.0.0/"}}));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
