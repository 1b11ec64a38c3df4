// The shell's own operations in real WebKitGTK windows under Xvfb: the
// main window, a chip window and the overlay window call them from their
// pages, and the shell decides each call by the compiled-in access table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <glib.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/page_shell.hpp"
#include "shell/tests/run_deadline.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell {
namespace {

// The running WebKit helper processes this process started (its network
// and web processes, or below a sandbox's launcher), found by their parents
// in /proc; an ended one not yet reaped does not count.
std::vector<pid_t> running_web_processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid: parent, name
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    all[std::stoi(name)] = {std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
  }
  const pid_t self = ::getpid();
  auto descends = [&](pid_t pid) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.first;
      if (pid == self) return true;
    }
    return false;
  };
  std::vector<pid_t> out;
  for (const auto& [pid, who] : all)
    if (who.second.starts_with("WebKit") && descends(pid)) out.push_back(pid);
  return out;
}

// WebKit's helper processes go on writing and deleting side files in the
// data folder for a while after the shell is gone (the network process's
// storage above all): the folder is removed once none of them runs. They
// are let go on the main context, which runs meanwhile.
void remove_data_folder(const std::filesystem::path& data) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!running_web_processes().empty() && std::chrono::steady_clock::now() < give_up) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(running_web_processes(), std::vector<pid_t>{}) << "WebKit's processes outlived the shell";
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  EXPECT_FALSE(ec) << "the data folder " << data << " could not be removed: " << ec.message();
  EXPECT_FALSE(std::filesystem::exists(data));
}

const char* kChipWindow = "pluginwin-gallery-chip";

// What each window's page does on its own: it applies the stored interface
// scale to its web view, follows the preference broadcast of the other
// windows, and records every event its listeners receive.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>ops</title></head><body>
<script>
window.__got = [];
window.__ready = (async function () {
  const ipc = window.__NOVRA_IPC__;
  const label = new URLSearchParams(location.search).get('label');
  window.__label = label;
  async function apply(v) {
    try { await ipc.invoke('plugin:webview|set_webview_zoom', { label: label, value: v }); } catch (e) { window.__zoomError = e; }
  }
  const stored = Number(localStorage.getItem('novra.ui.scale'));
  if (stored >= 0.6 && stored <= 1.4) await apply(stored);
  window.__record = function (name, target) {
    const ch = ipc.openChannel((m) => {
      window.__got.push(m);
      if (m.event === 'novra:pref-changed' && m.payload.key === 'novra.ui.scale') apply(Number(m.payload.value));
    });
    return ipc.invoke('plugin:event|listen', { event: name, target: target || { kind: 'Any' }, handler: ch });
  };
  await window.__record('novra:pref-changed');
  return true;
})();
</script></body></html>)HTML";

// Runs each window's script in turn once every window has loaded, then
// ends the loop. Each script's JSON answer is kept under its window.
struct Session {
  GtkShell& shell;
  std::vector<std::pair<std::string, std::string>> scripts;  // window, body
  std::map<std::string, nlohmann::json> results;
  std::vector<std::string> errors;
  std::size_t next = 0;
  // Runs on the window thread before each script, given the script's index.
  std::function<void(std::size_t)> before_script = {};

  void run_next() {
    if (next == scripts.size()) return shell.exit(0);
    if (before_script) before_script(next);
    const auto& [window, body] = scripts[next++];
    const std::string w = window;
    shell.run_page_script(w, "await window.__ready;\n" + body, [this, w](std::expected<std::string, ShellError> r) {
      if (!r) errors.push_back(w + ": " + r.error().text);
      else results[w + "#" + std::to_string(next)] = nlohmann::json::parse(*r, nullptr, false);
      run_next();
    });
  }
};

std::unique_ptr<GtkShell> open_shell(const std::filesystem::path& data) {
  auto made = testing::open_page_shell(data, kPage);
  return made ? std::move(*made) : nullptr;
}

WindowSpec window(const std::string& label) {
  WindowSpec w;
  w.label = label;
  w.url = scheme_url(kAppScheme, "page.html?label=" + label);
  w.title = label;
  w.width = 1000;
  w.height = 700;
  return w;
}

// Creates the windows, waits for every page, runs the session's scripts.
int run_session(GtkShell& shell, Session& s, const std::vector<std::string>& labels) {
  const testing::Deadline deadline(shell, std::chrono::seconds(120));
  return shell.run([&] {
    auto loaded = std::make_shared<std::size_t>(0);
    for (const auto& l : labels) {
      ASSERT_TRUE(shell.create_window(window(l)).has_value()) << l;
      shell.on_load_finished(l, [&s, loaded, n = labels.size()](const std::string&) {
        if (++*loaded == n) s.run_next();
      });
    }
  });
}

constexpr const char* kTryCall = R"JS(
  const ipc = window.__NOVRA_IPC__;
  async function call(name, args) {
    try { return { ok: await ipc.invoke(name, args || {}) }; } catch (e) { return { error: e }; }
  }
)JS";

TEST(GtkOperations, WindowsCallTheShellsOperations) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-ops-").value();
  auto shell = open_shell(data);
  ASSERT_TRUE(shell) << "no window shell";
  int program_calls = 0;
  shell->set_ipc_handler([&](IpcRequest&) { return ++program_calls, false; });

  Session s{*shell, {}, {}, {}, 0};
  s.scripts = {
      {"novra-genie", std::string(kTryCall) + R"JS(
        return {
          listen: await window.__record('genie-only'),
          version: await call('plugin:app|version'),
          close: await call('plugin:window|close', { label: 'novra-genie' }),
        };)JS"},
      {kChipWindow, std::string(kTryCall) + R"JS(
        return {
          version: await call('plugin:app|version'),
          windows: await call('plugin:window|get_all_windows'),
          closeMain: await call('plugin:window|close', { label: 'main' }),
          zoomMain: await call('plugin:webview|set_webview_zoom', { label: 'main', value: 2 }),
          restart: await call('plugin:process|restart'),
          openUrl: await call('plugin:opener|open_url', { url: 'https://example.com/' }),
          spoof: await call('plugin:event|emit', { event: 'engine-event', payload: { type: 'openSurface' } }),
          prefs: await call('plugin:event|emit', { event: 'novra:pref-changed', payload: { key: 'novra.metro.theme', value: 'light' } }),
          prefsToMain: await call('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'novra:pref-changed',
                                                            payload: { key: 'novra.metro.theme', value: 'light' } }),
          granted: await call('plugin:notification|is_permission_granted'),
          ownSize: await call('plugin:window|inner_size', { label: 'pluginwin-gallery-chip' }),
        };)JS"},
      {"main", std::string(kTryCall) + R"JS(
        const before = window.innerWidth;
        const out = {
          version: await call('plugin:app|version'),
          name: await call('plugin:app|name'),
          windows: await call('plugin:window|get_all_windows'),
          granted: await call('plugin:notification|is_permission_granted'),
          setTitle: await call('plugin:window|set_title', { label: 'main', value: 'x' }),
          exit: await call('plugin:process|exit', { code: 0 }),
          fileUrl: await call('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
          zoom: await call('plugin:webview|set_webview_zoom', { label: 'main', value: 1.25 }),
          title: await call('plugin:window|title', { label: 'main' }),
        };
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        out.widths = [before, window.innerWidth];
        const id = await window.__record('main-own');
        out.emit = await call('plugin:event|emit', { event: 'main-own', payload: { n: 1 } });
        out.emitTo = await call('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'novra-genie' },
                                                          event: 'genie-only', payload: 'for the overlay' });
        out.emitToElsewhere = await call('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' },
                                                                   event: 'genie-only', payload: 'not for it' });
        out.broadcast = await call('plugin:event|emit', { event: 'novra:pref-changed', payload: { key: 'k', value: 'v' } });
        out.unlisten = await call('plugin:event|unlisten', { event: 'main-own', eventId: id });
        out.emitAfter = await call('plugin:event|emit', { event: 'main-own', payload: { n: 2 } });
        await new Promise((r) => setTimeout(r, 300));
        out.got = window.__got;
        out.listenId = id;
        return out;)JS"},
      {"novra-genie", "await new Promise((r) => setTimeout(r, 100)); return window.__got;"},
      {kChipWindow, "return window.__got;"},
      {"main", std::string(kTryCall) + R"JS(
        const closed = await call('plugin:window|close', { label: 'pluginwin-gallery-chip' });
        await new Promise((r) => setTimeout(r, 300));
        return { closed: closed, windows: await call('plugin:window|get_all_windows') };)JS"},
  };
  const int code = run_session(*shell, s, {"main", kChipWindow, "novra-genie"});
  const std::optional<double> main_zoom = shell->webview_zoom("main");
  shell.reset();
  remove_data_folder(data);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();

  auto refused = [](const std::string& name) { return (nlohmann::json{{"error", "Command " + name + " not allowed by ACL"}}); };
  const auto& genie = s.results.at("novra-genie#1");
  EXPECT_TRUE(genie["listen"].is_number()) << genie;
  EXPECT_EQ(genie["version"], refused("plugin:app|version"));
  EXPECT_EQ(genie["close"], refused("plugin:window|close"));

  const auto& chip = s.results.at(std::string(kChipWindow) + "#2");
  EXPECT_EQ(chip["version"], (nlohmann::json{{"ok", "0.3.4"}}));
  EXPECT_EQ(chip["windows"], (nlohmann::json{{"ok", {"main", "novra-genie", kChipWindow}}}));
  // A chip window acts only for itself, and leaves the program's own
  // operations and channels to the main window.
  EXPECT_EQ(chip["closeMain"], refused("plugin:window|close"));
  EXPECT_EQ(chip["zoomMain"], refused("plugin:webview|set_webview_zoom"));
  EXPECT_EQ(chip["restart"], refused("plugin:process|restart"));
  EXPECT_EQ(chip["openUrl"], refused("plugin:opener|open_url"));
  EXPECT_EQ(chip["spoof"], refused("plugin:event|emit"));
  // Nor as the main page: a changed preference is the main page's to announce.
  EXPECT_EQ(chip["prefs"], refused("plugin:event|emit"));
  EXPECT_EQ(chip["prefsToMain"], refused("plugin:event|emit_to"));
  EXPECT_EQ(chip["granted"], (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(chip["ownSize"]["ok"], (nlohmann::json{{"width", 1000}, {"height", 700}})) << chip["ownSize"];

  const auto& main = s.results.at("main#3");
  EXPECT_EQ(main["version"], (nlohmann::json{{"ok", "0.3.4"}}));
  EXPECT_EQ(main["name"], (nlohmann::json{{"ok", "Novra"}}));
  EXPECT_EQ(main["granted"], (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(main["setTitle"], refused("plugin:window|set_title"));
  EXPECT_EQ(main["exit"], refused("plugin:process|exit"));
  EXPECT_EQ(main["fileUrl"],
            (nlohmann::json{{"error", "plugin:opener|open_url: the URL file:///etc/passwd is not allowed by the opener's scope"}}));
  EXPECT_EQ(main["zoom"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(main["title"], (nlohmann::json{{"ok", "main"}}));
  // The zoom is the web view's: the page's CSS viewport shrinks by it.
  EXPECT_EQ(main["widths"][0], 1000);
  EXPECT_EQ(main["widths"][1], 800);
  ASSERT_TRUE(main_zoom.has_value());
  EXPECT_DOUBLE_EQ(*main_zoom, 1.25);
  for (const char* k : {"emit", "emitTo", "emitToElsewhere", "broadcast", "unlisten", "emitAfter"})
    EXPECT_EQ(main[k], (nlohmann::json{{"ok", nullptr}})) << k << ": " << main[k];
  // The main window heard its own event once (not after unlistening) and
  // its own broadcast; nothing addressed to the overlay.
  std::vector<std::string> main_events;
  for (const auto& m : main["got"]) main_events.push_back(m["event"]);
  EXPECT_EQ(main_events, (std::vector<std::string>{"main-own", "novra:pref-changed"}));
  EXPECT_EQ(main["got"][0]["payload"], (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(main["got"][0]["id"], main["listenId"]);

  const auto& genie_got = s.results.at("novra-genie#4");
  std::vector<nlohmann::json> genie_payloads;
  for (const auto& m : genie_got) genie_payloads.push_back({m["event"], m["payload"]});
  EXPECT_EQ(genie_payloads, (std::vector<nlohmann::json>{{"genie-only", "for the overlay"},
                                                          {"novra:pref-changed", {{"key", "k"}, {"value", "v"}}}}));
  const auto& chip_got = s.results.at(std::string(kChipWindow) + "#5");
  ASSERT_EQ(chip_got.size(), 1u) << chip_got;
  EXPECT_EQ(chip_got[0]["event"], "novra:pref-changed");

  const auto& closing = s.results.at("main#6");
  EXPECT_EQ(closing["closed"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(closing["windows"], (nlohmann::json{{"ok", {"main", "novra-genie"}}}));
  EXPECT_EQ(program_calls, 0) << "the shell's operations never reach the program's commands";
}

// The interface scale: set in one window, every open window's web view
// follows, and the next start of the program opens at it again.
TEST(GtkOperations, InterfaceScaleReachesEveryWindowAndSurvivesARestart) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-scale-").value();
  std::map<std::string, double> zoom_before_restart;
  {
    auto shell = open_shell(data);
    ASSERT_TRUE(shell);
    Session s{*shell, {}, {}, {}, 0};
    s.scripts = {
        {"main", R"JS(
          localStorage.setItem('novra.ui.scale', '1.2');
          await window.__NOVRA_IPC__.invoke('plugin:webview|set_webview_zoom', { label: 'main', value: 1.2 });
          await window.__NOVRA_IPC__.invoke('plugin:event|emit', { event: 'novra:pref-changed',
                                                                   payload: { key: 'novra.ui.scale', value: '1.2' } });
          return true;)JS"},
        // The chip window has applied the broadcast once it has heard it.
        {kChipWindow, R"JS(
          for (let i = 0; i < 100 && !window.__got.length; ++i) await new Promise((r) => setTimeout(r, 50));
          await new Promise((r) => setTimeout(r, 100));
          return window.__got.length;)JS"},
    };
    ASSERT_EQ(run_session(*shell, s, {"main", kChipWindow}), 0);
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    for (const char* l : {"main", kChipWindow}) zoom_before_restart[l] = shell->webview_zoom(l).value_or(0);
  }
  EXPECT_DOUBLE_EQ(zoom_before_restart["main"], 1.2);
  EXPECT_DOUBLE_EQ(zoom_before_restart[kChipWindow], 1.2);

  auto shell = open_shell(data);
  ASSERT_TRUE(shell);
  Session s{*shell, {{"main", "return localStorage.getItem('novra.ui.scale');"}}, {}, {}, 0};
  ASSERT_EQ(run_session(*shell, s, {"main"}), 0);
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.results.at("main#1"), "1.2");
  EXPECT_DOUBLE_EQ(shell->webview_zoom("main").value_or(0), 1.2);
  shell.reset();
  remove_data_folder(data);
}

// Clearing a web view's browsing data: what a page stored is gone for the
// next page of the same origin, once the background clearing has run.
TEST(GtkOperations, ClearingBrowsingDataEmptiesWhatPagesStored) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-clear-").value();
  auto shell = open_shell(data);
  ASSERT_TRUE(shell);
  std::expected<void, ShellError> cleared, missing;
  Session s{*shell,
            {{"main", "localStorage.setItem('novra.probe', 'kept'); return localStorage.getItem('novra.probe');"},
             // A page of the same origin finds nothing once the background clearing has run.
             {kChipWindow, R"JS(
               for (let i = 0; i < 100 && localStorage.getItem('novra.probe') !== null; ++i)
                 await new Promise((r) => setTimeout(r, 50));
               return localStorage.getItem('novra.probe');)JS"}},
            {}, {}, 0};
  s.before_script = [&](std::size_t i) {
    if (i != 1) return;
    cleared = shell->clear_browsing_data("main");
    missing = shell->clear_browsing_data("nowhere");
  };
  ASSERT_EQ(run_session(*shell, s, {"main", kChipWindow}), 0);
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.results.at("main#1"), "kept");
  EXPECT_TRUE(cleared.has_value()) << cleared.error().text;
  EXPECT_EQ(missing.error().text, "no window labelled nowhere");
  EXPECT_EQ(s.results.at(std::string(kChipWindow) + "#2"), nullptr);
  shell.reset();
  remove_data_folder(data);
}

}  // namespace
}  // namespace novra::shell
