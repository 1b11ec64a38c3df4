// The SDK probe chip in the real WebKitGTK window under Xvfb: the chip
// window's page imports the chip's module from the chip scheme, and the
// chip, reaching the host only through NovraSDK, calls one operation of each
// area of the SDK against the fake team server and draws every composite
// component of the kit; the page's console errors are collected, and the
// pictures are written under the build folder. The program behind the page
// is played by a handler that answers the few commands it asks for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "platform/run_process.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/shell_window.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// Prepares the chip's files, the display and the fake server, then makes the shell and registers
// its two schemes and command handler before shell.run opens the window. An init script gives the
// page a server session; after the load, one step asks the chip's frame for its report and
// photographs the window. The report returns through run_step into a local that is checked once
// the loop has ended. The callbacks hold the test's locals by reference, so those must outlive the
// run. The URL ends in a slash because serve_folder strips it whole, leaving a name such as ui.js.
constexpr std::string_view kChipUrl = "novra-plugin://localhost/sdkprobe/1.0.0/";

TEST(WindowScreens, TheSdkProbeChipInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const auto data = platform::make_private_temp_dir("window-sdk-probe-").value();
  // The chip's files and a one-second clip for its video stage.
  const fs::path chip = data / "sdkprobe";
  fs::create_directories(chip);
  for (const char* name : {"manifest.json", "ui.js"})
    fs::copy_file(fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/sdk_probe_chip" / name, chip / name);
  // The clip is written into the chip's folder, so the chip scheme's handler serves it like the
  // chip's other files.
  const auto clip = platform::run_process({{"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "testsrc=size=320x180:rate=24:duration=1", "-c:v", "libvpx", "-b:v", "200k",
                                            (chip / "clip.webm").string()}});
  // Covers both a program that could not be run and one that ran and failed. With CI set to "true"
  // that fails the test, elsewhere it skips it. The variable is tested for null first, since a
  // std::string cannot be built from a null pointer.
  if (!clip || !clip->status.exited_with(0)) {
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") FAIL() << "ffmpeg could not make the test clip";
    GTEST_SKIP() << "ffmpeg with libvpx is needed to make the test clip";
  }
  // Comes before the shell, because GTK connects to a display when it starts; being declared
  // earlier, it is also destroyed after the shell.
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  team.add_account("ana@acme.test", "open-sesame");
  team.add_vault_asset("asset-1", "Hero sculpt", "ana@acme.test");
  const std::string token = team.member_session("ana@acme.test");
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  std::ifstream manifest_in(chip / "manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(manifest_in);
  const nlohmann::json installed = nlohmann::json::array({{{"id", "sdkprobe"}, {"version", "1.0.0"}, {"status", "ok"},
                                                           {"uiUrl", std::string(kChipUrl) + "ui.js"},
                                                           {"manifest", manifest}, {"sideload", false}}});
  const ui::AppContext ctx = ui::build_app_context();
  window_steps::serve_app(shell, ctx);
  std::vector<std::string> served;
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    window_steps::serve_folder(chip, kChipUrl, req, r, served);
  });
  // Each answer is raw JSON text, so the version string carries its own quotes while 3 is a
  // number. The comma operator sends the answer and then yields true, for handled; other commands
  // yield false.
  shell.set_ipc_handler([&](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    if (req.command == "caps_version") return req.responder.ok_json("3"), true;
    return false;
  });

  const ui::WindowConfig& main = *ctx.window("main");
  WindowSpec desc = ui::shell_window(main, shell);
  desc.label = "pluginwin-sdkprobe-chip";
  desc.title = "SDK probe";
  desc.width = 1200;
  desc.height = 1400;
  // The session must be in storage before the app reads it, so it is set here and not in the step.
  // The server's URL and token are pasted into single-quoted script strings, so neither may
  // contain a quote or a backslash. Console errors and uncaught page errors gather in one array,
  // which the step adds to the chip's own.
  desc.init_scripts.push_back(R"JS(window.__novraPluginWin = { plugin: 'sdkprobe', surface: 'chip', params: {} };
    window.__consoleErrors = [];
    const keep = console.error.bind(console);
    console.error = (...a) => { window.__consoleErrors.push(a.map(String).join(' ')); keep(...a); };
    window.addEventListener('error', (e) => window.__consoleErrors.push('page error: ' + e.message));
    localStorage.setItem('novra.server.url', ')JS" + team.base_url() + R"JS(');
    localStorage.setItem('novra.server.token', ')JS" + token + R"JS(');
    localStorage.setItem('novra.server.user', 'ana@acme.test');
    localStorage.setItem('novra.server.role', 'member');
    localStorage.setItem('novra.server.keep', '1');
    localStorage.setItem('novra.server.lastAuth', String(Date.now()));
    localStorage.setItem('novra.cloud.moveFromStudio', '{"at":0,"email":null}');)JS");

  nlohmann::json answer;
  std::vector<std::string> failures;
  // The request is repeated because the frame may not be listening yet, and messages from other
  // windows are ignored by their source. The waits add up to about 80 s (20 s for the frame, 600
  // tries of 100 ms for the report), which stays under the 90 s deadline, so a silent chip is
  // reported by the script's own error.
  const window_steps::Step step = {"probe", false, window_steps::page_helpers() + R"JS(
    // The chip's page code runs in its own frame, out of this page's reach:
    // the chip answers what it drew when asked.
    await waitFor(() => document.querySelector('iframe[data-chip-frame="sdkprobe"][data-shown="true"]'));
    const frame = document.querySelector('iframe[data-chip-frame="sdkprobe"][data-shown="true"]');
    let report = null;
    const answered = (e) => {
      if (e.source === frame.contentWindow && e.data && e.data.sdkprobeReport) report = e.data.sdkprobeReport;
    };
    window.addEventListener('message', answered);
    for (let i = 0; i < 600 && report === null; i++) {
      frame.contentWindow.postMessage('sdkprobe-report', '*');
      await sleep(100);
    }
    window.removeEventListener('message', answered);
    if (report === null) throw new Error('the probe chip did not answer');
    await sleep(300);
    return { ...report, errors: [...(report.errors || []), ...window.__consoleErrors] };)JS",
      "window-sdk-probe.png"};
  // Keeps the step from running twice if the page reports another load.
  bool loaded = false;
  window_steps::Deadline deadline(shell, std::chrono::seconds(90));
  // The assertion returns from this lambda alone, so if the window cannot be made, the deadline is
  // what ends the run.
  const int code = shell.run([&] {
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished(desc.label, [&](const std::string&) {
      if (loaded) return;
      loaded = true;
      window_steps::run_step(shell, desc.label, step, failures, [&](nlohmann::json a, bool answered) {
        answer = std::move(a);
        shell.exit(answered ? 0 : 1);
      });
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // A copy that is not const: reading a missing member then gives null and fails its comparison,
  // even when the whole answer is null.
  nlohmann::json r = answer["results"];
  EXPECT_EQ(r["version"], "ok: 1") << answer.dump();
  EXPECT_EQ(r["engine"], "ok: 3");
  EXPECT_EQ(r["mfa"], "ok: false");
  // The results are compared as text, so member order counts: b must stay ahead of a.
  EXPECT_EQ(r["review"], R"(ok: {"b":1,"a":2})");
  EXPECT_EQ(r["serverData"], "ok: []");
  EXPECT_EQ(r["flow"], R"(ok: {"name":"probe.txt","size":3})");
  EXPECT_EQ(r["company"], "ok: null");
  EXPECT_EQ(r["storage"], R"(ok: "connected")");
  EXPECT_EQ(r["session"], R"(ok: "there")");
  EXPECT_EQ(answer["review"], "Review of asset-1: 0 notes");
  EXPECT_EQ(answer["tabs"], 2);
  EXPECT_EQ(answer["radios"], 2 + 3);  // the view, and the help composer's urgency
  EXPECT_EQ(answer["frames"], 4);
  EXPECT_EQ(answer["gate"], true);
  EXPECT_EQ(answer["storage"], true);
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(answer["kitStyled"], "tabular-nums");
  EXPECT_EQ(answer["controlsStyled"], "20px");
  // Playback depends on the machine's codecs, so the timecode is checked only when the video
  // became ready.
  if (answer["videoReady"] == true) {
    EXPECT_EQ(answer["timecode"], "00:00:00:01");
  }
  std::cout << "video in the web view: " << answer["videoReady"] << " (error " << answer["videoError"] << ")\n";
  EXPECT_EQ(team.count("POST", "/v1/flow/uploads"), 1u);
  // The picture lies under the build folder, outside the temporary folder removed next.
  EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / "window-sdk-probe.png"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
