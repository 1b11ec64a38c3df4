// A chip window for one of a chip's named surfaces in the real WebKitGTK
// window under Xvfb: the chip window's page imports the test chip's module
// from the chip scheme into a frame of its own, which draws the chip's Window
// component with the surface's name and the parameters the program's window
// global gives; the picture is written under the build folder. The program
// behind the page is played by a handler that answers the few commands it
// asks for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/shell_window.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChipUrl = "novra-plugin://localhost/surfaces/1.0.0/";

TEST(WindowScreens, AChipWindowShowsTheChipsWindowForItsSurface) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const auto data = platform::make_private_temp_dir("window-chip-surface-").value();
  const fs::path chip = fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/surfaces_chip";
  // Declared before the shell so that it is destroyed after it: locals go in reverse order, and
  // the GTK side still needs its display while it is torn down.
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  std::ifstream manifest_in(chip / "manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(manifest_in);
  // A list of one chip. Its id and version repeat the path in kChipUrl, and its id is the plugin
  // named in the init script below; change them together.
  const nlohmann::json installed = nlohmann::json::array({{{"id", "surfaces"}, {"version", "1.0.0"}, {"status", "ok"},
                                                           {"uiUrl", std::string(kChipUrl) + "ui.js"},
                                                           {"manifest", manifest}, {"sideload", false}}});
  const ui::AppContext ctx = ui::build_app_context();
  window_steps::serve_app(shell, ctx);
  std::vector<std::string> served;
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    window_steps::serve_folder(chip, kChipUrl, req, r, served);
  });
  // Each branch uses the comma operator to send the reply and then return true; other commands
  // return false. Replies are JSON text, which is why the version keeps its own quotes inside the
  // raw string.
  shell.set_ipc_handler([&](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  });

  const ui::WindowConfig& main = *ctx.window("main");
  WindowSpec desc = ui::shell_window(main, shell);
  desc.label = "pluginwin-surfaces-export";
  desc.title = "Surfaces";
  desc.width = 900;
  desc.height = 600;
  // The surface and params set here are what the checks after the run expect the chip to report
  // back.
  desc.init_scripts.push_back(
      R"JS(window.__novraPluginWin = { plugin: 'surfaces', surface: 'export', params: { tab: 'files', ids: [3, 4] } };)JS");

  nlohmann::json answer;
  std::vector<std::string> failures;
  // The request is repeated because the frame may be shown before its window is drawn: up to 300
  // tries 100 ms apart, about 30 seconds, until a report has a non-null window. Messages from
  // other sources are ignored. If no report comes, spreading null adds nothing, so the answer
  // holds only raw and title and the surface check fails.
  const window_steps::Step step = {"surface", false, window_steps::page_helpers() + R"JS(
    await waitFor(() => document.querySelector('iframe[data-chip-frame="surfaces"][data-surface="window"][data-shown="true"]'));
    const frame = document.querySelector('iframe[data-chip-frame="surfaces"][data-surface="window"]');
    let report = null;
    const answered = (e) => {
      if (e.source === frame.contentWindow && e.data && e.data.surfacesReport) report = e.data.surfacesReport;
    };
    window.addEventListener('message', answered);
    for (let i = 0; i < 300 && (report === null || report.window === null); i++) {
      frame.contentWindow.postMessage('surfaces-report', '*');
      await sleep(100);
    }
    window.removeEventListener('message', answered);
    await sleep(300);
    return { ...report, raw: document.querySelectorAll('#chip-surface pre').length, title: document.title };)JS",
      "window-chip-surface.png"};
  // Keeps the step to a single run should the page finish loading more than once.
  bool loaded = false;
  window_steps::Deadline deadline(shell, std::chrono::seconds(90));
  const int code = shell.run([&] {
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished(desc.label, [&](const std::string&) {
      if (loaded) return;
      loaded = true;
      // The exit code carries the outcome out of the loop: 0 if the step answered, 1 if not.
      window_steps::run_step(shell, desc.label, step, failures, [&](nlohmann::json a, bool answered) {
        answer = std::move(a);
        shell.exit(answered ? 0 : 1);
      });
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(answer["surface"], "export") << answer.dump();
  // The placeholder is expected literally, so a module served with its version filled in would
  // fail here.
  EXPECT_EQ(answer["window"], "Surfaces __VERSION__ window");
  // The report carries the params as JSON text; parsing them first makes the comparison
  // independent of key order and spacing.
  EXPECT_EQ(nlohmann::json::parse(answer["params"].get<std::string>()), (nlohmann::json{{"tab", "files"}, {"ids", {3, 4}}}));
  // Counted in the page's own document, since a selector does not reach into the frame.
  EXPECT_EQ(answer["raw"], 0);
  EXPECT_EQ(answer["title"], "Surfaces");
  EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / "window-chip-surface.png"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
