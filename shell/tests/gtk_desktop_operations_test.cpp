// Trays, menus, notifications, the opener's named program and the restart,
// called from pages of real WebKitGTK windows under Xvfb, with the desktop's
// side on a private session bus: the tray icon registers with a
// StatusNotifierWatcher there and exports its menu, notifications reach a
// notification server there, and the test acts as the user through it
// (clicking tray menu items, choosing a notification's action, dismissing).
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/page_shell.hpp"
#include "shell/tests/private_desktop_bus.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"

namespace novra::shell {
namespace {

// Every test of this program runs on one private session bus (see
// private_desktop_bus.hpp); gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const kSessionBus =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateSessionBus);

const char* kChipWindow = "pluginwin-gallery-chip";

constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>desktop</title></head><body>
<script>
window.__ready = (async function () {
  const ipc = window.__NOVRA_IPC__;
  window.call = async function (name, args) {
    try { return { ok: await ipc.invoke(name, args || {}) }; } catch (e) { return { error: e }; }
  };
  window.until = async function (test) {
    const giveUp = Date.now() + 60000;
    while (!test() && Date.now() < giveUp) await new Promise((r) => setTimeout(r, 50));
    return test();
  };
  return true;
})();
</script></body></html>)HTML";

// What the peer on the bus answers, as JSON. gdbus prints the one string
// answer as GVariant text: ('...',).
std::expected<nlohmann::json, std::string> peer(const std::string& method, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"gdbus",         "call", "--session", "--timeout", "10", "--dest", "org.novra.Peer",
                                   "--object-path", "/",    "--method",  "org.novra.Peer." + method};
  for (auto& a : args) argv.push_back("'" + a + "'");
  auto run = novra::testing::run_program(argv);
  if (!run.succeeded()) return std::unexpected(method + ": " + run.err);
  std::string text = run.out;
  const auto open = text.find('\''), close = text.rfind('\'');
  if (open == std::string::npos || close <= open) {
    if (text.find("true") != std::string::npos) return nlohmann::json(true);
    return nlohmann::json(false);
  }
  std::string body;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (text[i] == '\\' && i + 1 < close) ++i;
    body += text[i];
  }
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(method + " answered " + body);
  return parsed;
}

// Bounds of the waits for the desktop's side: generous, since a loaded
// machine can take many seconds to pass a change over the bus.
constexpr auto kPeerPatience = std::chrono::seconds(60);

// The peer's view once `ready` holds of it, or the last view at the bound.
nlohmann::json peer_view_once(const std::function<bool(const nlohmann::json&)>& ready) {
  nlohmann::json view;
  const auto give_up = std::chrono::steady_clock::now() + kPeerPatience;
  for (;;) {
    if (auto v = peer("Snapshot"); v) view = *v;
    if (ready(view) || std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return view;
}

const nlohmann::json* item_with_id(const nlohmann::json& view, const std::string& id) {
  if (!view.contains("items")) return nullptr;
  for (const auto& item : view["items"])
    if (item.value("Id", "") == id) return &item;
  return nullptr;
}

// The labels of a dbusmenu layout, depth first, with "-" for separators and
// the state of check items.
void labels_of(const nlohmann::json& node, std::vector<std::string>& out) {
  for (const auto& child : node.value("children", nlohmann::json::array())) {
    std::string text = child.value("type", "") == "separator" ? "-" : child.value("label", "");
    if (child.value("toggle-type", "") == "checkmark") text += child.value("toggle-state", 0) == 1 ? " [x]" : " [ ]";
    if (child.contains("enabled") && child["enabled"] == false) text += " (off)";
    out.push_back(text);
    labels_of(child, out);
  }
}

// Whether the tray item's exported menu shows every one of `wanted`: the
// menu's layout reaches the bus after the item itself.
bool menu_shows(const nlohmann::json* item, const std::vector<std::string>& wanted) {
  if (!item || !item->contains("menu")) return false;
  std::vector<std::string> shown;
  labels_of((*item)["menu"], shown);
  for (const auto& w : wanted)
    if (std::find(shown.begin(), shown.end(), w) == shown.end()) return false;
  return true;
}

// Clicks the menu item as the user would; the peer answers false while it
// does not find the item, which is asked again until the bound.
bool click_when_shown(const std::string& label) {
  const auto give_up = std::chrono::steady_clock::now() + kPeerPatience;
  for (;;) {
    auto clicked = peer("Click", {label});
    if (!clicked || *clicked != false || std::chrono::steady_clock::now() > give_up) return clicked.value_or(false) == true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Page scripts and steps of the test's own (run off the window thread, so
// that the peer's calls back into this process are answered), in order.
struct Step {
  std::string window;  // empty for an off-thread step
  std::string script;
  std::function<nlohmann::json()> off_thread = {};
};

struct Steps {
  GtkShell& shell;
  std::vector<Step> steps;
  std::vector<nlohmann::json> results;
  std::vector<std::string> errors;
  std::vector<std::jthread> workers;
  std::size_t next = 0;
  std::function<void(std::size_t)> before_step = {};
  bool closing = false;

  void run_next() {
    if (next == steps.size()) return shell.exit(0);
    const std::size_t i = next++;
    if (before_step) before_step(i);
    const Step& step = steps[i];
    if (step.off_thread) {
      workers.emplace_back([this, i] {
        nlohmann::json r = steps[i].off_thread();
        shell.post_to_main([this, r] {
          results.push_back(r);
          run_next();
        });
      });
      return;
    }
    const std::string w = step.window;
    shell.run_page_script(w, "await window.__ready;\n" + step.script, [this, w](std::expected<std::string, ShellError> r) {
      if (closing) return;  // a script the closing window gave up
      if (!r) errors.push_back(w + ": " + r.error().text);
      results.push_back(r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json(nullptr));
      run_next();
    });
  }
};

// Set in the process of its own that a test runs in.
constexpr const char* kOwnProcess = "NOVRA_WINDOW_TEST_OWN_PROCESS";

// Runs the current test again in a new process of this program, and waits
// for it: 0 when it passed there. The tray library and the notification
// library keep their state (bus names, exported menus, the program's name)
// for the life of a process, so a second tray icon of the same id in one
// process is not the first one's; each run of the test gets a process.
int run_in_own_process() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string marker = std::string(kOwnProcess) + "=1";
  // Made before the fork: the child only execs.
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(marker.c_str()));
  envp.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(GtkDesktopOperations, TrayMenusNotificationsOpenerAndRestart) {
  NOVRA_REQUIRE_OR_SKIP(::access("/usr/bin/Xvfb", X_OK) != 0 ? std::optional<std::string>("Xvfb is not installed")
                                                             : testing::PrivateDesktopBus::missing());
  if (!std::getenv(kOwnProcess)) {
    EXPECT_EQ(run_in_own_process(), 0) << "the test failed in its own process (its output is above)";
    return;
  }
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  testing::PrivateDesktopBus bus(NOVRA_DESKTOP_PEER);
  ASSERT_TRUE(bus.ok()) << "the private session bus or its desktop peer did not start";
  const auto data = platform::make_private_temp_dir("gtk-desktop-").value();

  // The program a page opens a URL with: it records the arguments it got.
  const auto opener = data / "record-args";
  const auto opened = data / "opened-with.txt";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << opened.string() << ".part && mv " << opened.string()
           << ".part " << opened.string() << "\n";
  }
  ::chmod(opener.c_str(), 0755);

  auto made = testing::open_page_shell(data, kPage);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  std::unique_ptr<GtkShell> shell = std::move(*made);

  Steps s{*shell, {}, {}, {}, {}, 0, {}, false};
  s.steps = {
      // 0: a menu with every kind of item in a tray icon of the page's own.
      {"main", R"JS(
        const ipc = window.__NOVRA_IPC__;
        window.__clicks = [];
        const ch = ipc.openChannel((m) => window.__clicks.push(m));
        const item = (kind, options) => ipc.invoke('plugin:menu|new', { kind, options, handler: ch });
        const open = await item('MenuItem', { id: 'open', text: 'Open Novra', accelerator: 'CmdOrCtrl+O' });
        const mute = await item('Check', { id: 'mute', text: 'Mute', checked: false });
        const off = await item('MenuItem', { id: 'off', text: 'Unavailable', enabled: false });
        const about = await item('MenuItem', { id: 'about', text: 'About' });
        const more = await item('Submenu', { id: 'more', text: 'More', items: [[about[0], 'MenuItem']] });
        const sep = await item('Predefined', { item: 'Separator' });
        const menu = await item('Menu', { items: [[open[0], 'MenuItem'], [mute[0], 'Check'], [sep[0], 'Predefined'],
                                                  [off[0], 'MenuItem'], [more[0], 'Submenu']] });
        const icon = await ipc.invoke('plugin:image|new', { rgba: Array(16 * 16 * 4).fill(200), width: 16, height: 16 });
        window.__menu = menu; window.__open = open; window.__mute = mute;
        const tray = await call('plugin:tray|new', { options: { id: 'studio', icon: icon, menu: [menu[0], 'Menu'],
                                                                tooltip: 'Novra studio', title: '3 renders' } });
        window.__trayRid = tray.ok ? tray.ok[0] : null;
        return { tray, menu: menu[0],
                 byId: await call('plugin:tray|get_by_id', { id: 'studio' }),
                 again: await call('plugin:tray|new', { options: { id: 'studio' } }) };)JS"},
      // 1: the desktop sees the item and its menu; the user chooses two items.
      {"", "", [] {
         nlohmann::json view = peer_view_once([](const nlohmann::json& v) {
           return menu_shows(item_with_id(v, "studio"), {"Open Novra", "Mute [ ]", "Unavailable (off)", "About"});
         });
         for (const char* label : {"Open Novra", "Mute"}) view["clicked"].push_back(click_when_shown(label));
         return view;
       }},
      // 2: the page heard the choices; the check item turned on; it changes the tray.
      {"main", R"JS(
        await until(() => window.__clicks.length >= 2);
        const checked = await call('plugin:menu|is_checked', { rid: window.__mute[0], kind: 'Check' });
        const out = { clicks: window.__clicks, checked,
          text: await call('plugin:menu|set_text', { rid: window.__open[0], kind: 'MenuItem', text: 'Open the studio' }),
          hidden: await call('plugin:tray|set_visible', { rid: window.__trayRid, visible: false }) };
        return out;)JS"},
      // 3
      {"", "", [] {
         return peer_view_once([](const nlohmann::json& v) {
           const nlohmann::json* item = item_with_id(v, "studio");
           return item && item->value("Status", "") == "Passive" &&
                  item->dump().find("Open the studio") != std::string::npos;
         });
       }},
      // 4: notifications in a channel, with actions, one of them for later.
      {"main", R"JS(
        const ipc = window.__NOVRA_IPC__;
        window.__actions = [];
        const ch = ipc.openChannel((m) => window.__actions.push(m));
        await ipc.invoke('plugin:notification|register_listener', { event: 'actionPerformed', handler: ch });
        await ipc.invoke('plugin:notification|register_action_types',
                         { types: [{ id: 'render', actions: [{ id: 'open', title: 'Open' }, { id: 'later', title: 'Later' }] }] });
        await ipc.invoke('plugin:notification|create_channel', { id: 'renders', name: 'Renders', importance: 5, sound: 'bell' });
        const now = await call('plugin:notification|notify',
            { options: { id: 7, title: 'Render done', body: 'shot 12', channelId: 'renders', actionTypeId: 'render' } });
        const later = await call('plugin:notification|notify',
            { options: { id: 8, title: 'Later', schedule: { at: { date: new Date(Date.now() + 600).toISOString() } } } });
        return { now, later, active: await call('plugin:notification|get_active'),
                 pending: await call('plugin:notification|get_pending') };)JS"},
      // 5: the pending one reaches the desktop when its time comes; the user
      // chooses an action of the first and then dismisses it.
      {"", "", [] {
         nlohmann::json view = peer_view_once([](const nlohmann::json& v) {
           return v.dump().find("\"summary\":\"Later\"") != std::string::npos;
         });
         view["acted"] = peer("InvokeAction", {"Render done", "open"}).value_or(false);
         view["dismissed"] = peer("Dismiss", {"Render done"}).value_or(false);
         return view;
       }},
      // 6
      {"main", R"JS(
        await until(() => window.__actions.length >= 1);
        let active;
        const giveUp = Date.now() + 60000;
        do {
          active = await call('plugin:notification|get_active');
          if (active.ok && active.ok.length === 1) break;
          await new Promise((r) => setTimeout(r, 50));
        } while (Date.now() < giveUp);
        const out = { actions: window.__actions, active, pending: await call('plugin:notification|get_pending') };
        out.removed = await call('plugin:notification|remove_active', { notifications: [{ id: 8 }] });
        out.after = await call('plugin:notification|get_active');
        return out;)JS"},
      // 7: the opener, by a named program and by the scope.
      {"main", std::string(R"JS(
        return {
          withProgram: await call('plugin:opener|open_url', { url: 'https://example.com/a?b=c d', with: ')JS") +
                   opener.string() + R"JS(' }),
          missing: await call('plugin:opener|open_url', { url: 'https://example.com/', with: 'no-such-program-here' }),
          fileUrl: await call('plugin:opener|open_url', { url: 'file:///etc/passwd', with: 'cat' }),
        };)JS"},
      // 8
      {"", "", [opened] {
         const auto give_up = std::chrono::steady_clock::now() + kPeerPatience;
         while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < give_up)
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         std::ifstream in(opened);
         return nlohmann::json(std::string(std::istreambuf_iterator<char>(in), {}));
       }},
      // 9: a chip window keeps to what its own page made, and leaves the
      // program-wide operations to the main window.
      {kChipWindow, R"JS(
        const own = await call('plugin:menu|new', { kind: 'Menu' });
        return {
          own: own.ok ? 'made' : own,
          mainMenu: await call('plugin:menu|items', { rid: MAIN_MENU, kind: 'Menu' }),
          closeMain: await call('plugin:resources|close', { rid: MAIN_MENU }),
          tray: await call('plugin:tray|new', { options: { id: 'chip' } }),
          notify: await call('plugin:notification|notify', { title: 'from a chip' }),
          active: await call('plugin:notification|get_active'),
          granted: await call('plugin:notification|is_permission_granted'),
          openWith: await call('plugin:opener|open_url', { url: 'https://example.com/', with: 'cat' }),
        };)JS"},
      // 10: the tray icon goes; a menu pops up over the window.
      {"main", R"JS(
        return {
          removed: await call('plugin:tray|remove_by_id', { id: 'studio' }),
          gone: await call('plugin:tray|get_by_id', { id: 'studio' }),
          popup: await call('plugin:menu|popup', { rid: window.__menu[0], kind: 'Menu', at: { x: 30, y: 30 } }),
        };)JS"},
      // 11
      {"", "", [] {
         return peer_view_once([](const nlohmann::json& v) {
           const nlohmann::json* item = item_with_id(v, "studio");
           return !item;
         });
       }},
      // 12: the loop ends for a restart; the answer never needs to arrive.
      {"main", "await window.__NOVRA_IPC__.invoke('plugin:process|restart', {}); await new Promise(() => {});"},
  };
  // The chip window is told the main window's menu, as a page could guess it.
  s.before_step = [&s](std::size_t i) {
    if (i != 9 || s.results.empty()) return;
    std::string& script = s.steps[i].script;
    for (std::size_t at; (at = script.find("MAIN_MENU")) != std::string::npos;)
      script.replace(at, 9, s.results[0]["menu"].dump());
  };
  guint deadline = 0;
  const int code = shell->run([&] {
    auto loaded = std::make_shared<int>(0);
    for (const std::string l : {"main", kChipWindow}) {
      WindowSpec w;
      w.label = l;
      w.url = scheme_url(kAppScheme, "page.html");
      w.title = l;
      ASSERT_TRUE(shell->create_window(w).has_value()) << l;
      shell->on_load_finished(l, [&s, loaded](const std::string&) {
        if (++*loaded == 2) s.run_next();
      });
    }
    deadline = g_timeout_add_seconds(180, [](gpointer p) -> gboolean {
      static_cast<GtkShell*>(p)->exit(9);
      return G_SOURCE_REMOVE;
    }, shell.get());
  });
  // Once the loop has ended the bound goes too: it must not fire at a later test.
  if (deadline != 0) g_source_remove(deadline);
  // The desktop's side is asked off the window thread: those steps end
  // (each within its bound) before the shell they post to goes.
  s.closing = true;
  for (auto& w : s.workers) w.join();
  shell.reset();
  std::filesystem::remove_all(data);
  EXPECT_EQ(code, kRestartCode) << "the page's restart ends the loop with the restart code";
  ASSERT_TRUE(s.errors.empty()) << s.errors.front() << " (after " << s.results.size() << " steps)";
  ASSERT_EQ(s.results.size(), 12u) << "every step but the restart answered";
  auto refused = [](const std::string& name) { return nlohmann::json{{"error", "Command " + name + " not allowed by ACL"}}; };
  auto labels = [](const nlohmann::json* item) {
    std::vector<std::string> out;
    if (item && item->contains("menu")) labels_of((*item)["menu"], out);
    return out;
  };

  const auto& made_tray = s.results[0];
  ASSERT_TRUE(made_tray["tray"].contains("ok")) << made_tray;
  EXPECT_EQ(made_tray["tray"]["ok"][1], "studio");
  EXPECT_EQ(made_tray["byId"]["ok"], made_tray["tray"]["ok"][0]);
  EXPECT_EQ(made_tray["again"], (nlohmann::json{{"error", "plugin:tray|new: a tray icon with the id studio exists"}}));

  // What the desktop's tray host sees of the item.
  const nlohmann::json* item = item_with_id(s.results[1], "studio");
  ASSERT_TRUE(item) << s.results[1].dump(2);
  EXPECT_EQ(item->value("Status", ""), "Active");
  EXPECT_EQ(item->value("Title", ""), "Novra studio");
  EXPECT_EQ(item->value("XAyatanaLabel", ""), "3 renders");
  EXPECT_TRUE(item->value("IconName", "").starts_with("novra-tray-studio-")) << *item;
  EXPECT_TRUE(std::filesystem::path(item->value("IconThemePath", "")).is_absolute()) << *item;
  EXPECT_EQ(labels(item), (std::vector<std::string>{"Open Novra", "Mute [ ]", "-", "Unavailable (off)", "More", "About"}));
  EXPECT_EQ(s.results[1]["clicked"], (nlohmann::json{true, true}));

  const auto& chosen = s.results[2];
  EXPECT_EQ(chosen["clicks"], (nlohmann::json{"open", "mute"}));
  EXPECT_EQ(chosen["checked"], (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(chosen["text"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(chosen["hidden"], (nlohmann::json{{"ok", nullptr}}));
  const nlohmann::json* changed = item_with_id(s.results[3], "studio");
  ASSERT_TRUE(changed) << s.results[3].dump(2);
  EXPECT_EQ(changed->value("Status", ""), "Passive");
  EXPECT_EQ(labels(changed),
            (std::vector<std::string>{"Open the studio", "Mute [x]", "-", "Unavailable (off)", "More", "About"}));

  const auto& notes = s.results[4];
  EXPECT_EQ(notes["now"], (nlohmann::json{{"ok", nullptr}})) << notes;
  EXPECT_EQ(notes["later"], (nlohmann::json{{"ok", nullptr}})) << notes;
  ASSERT_EQ(notes["active"]["ok"].size(), 1u) << notes;
  EXPECT_EQ(notes["active"]["ok"][0],
            (nlohmann::json{{"id", 7}, {"title", "Render done"}, {"body", "shot 12"}, {"channelId", "renders"},
                            {"actionTypeId", "render"}}));
  ASSERT_EQ(notes["pending"]["ok"].size(), 1u) << notes;
  EXPECT_EQ(notes["pending"]["ok"][0]["id"], 8);

  // What the notification server got: the channel's importance and sound,
  // the action type's actions, and the pending one once its time came.
  const auto& server = s.results[5];
  std::map<std::string, nlohmann::json> by_summary;
  for (const auto& n : server["notifications"]) by_summary[n["summary"]] = n;
  ASSERT_TRUE(by_summary.contains("Render done")) << server.dump(2);
  ASSERT_TRUE(by_summary.contains("Later")) << server.dump(2);
  const auto& done = by_summary["Render done"];
  EXPECT_EQ(done["body"], "shot 12");
  EXPECT_EQ(done["hints"]["urgency"], 2);
  EXPECT_EQ(done["hints"]["sound-name"], "bell");
  EXPECT_EQ(done["actions"], (nlohmann::json{"open", "Open", "later", "Later"}));
  EXPECT_EQ(by_summary["Later"]["hints"]["urgency"], 1);
  EXPECT_EQ(server["acted"], true);
  EXPECT_EQ(server["dismissed"], true);

  const auto& after = s.results[6];
  ASSERT_EQ(after["actions"].size(), 1u) << after;
  const auto& action = after["actions"][0];
  EXPECT_EQ(action["event"], "plugin:notification|actionPerformed");
  EXPECT_EQ(action["payload"]["actionId"], "open") << action;
  EXPECT_EQ(action["payload"]["notification"]["id"], 7) << action;
  // Dismissed on the desktop, so no longer active; the pending one is shown.
  ASSERT_EQ(after["active"]["ok"].size(), 1u) << after;
  EXPECT_EQ(after["active"]["ok"][0]["id"], 8);
  EXPECT_EQ(after["pending"], (nlohmann::json{{"ok", nlohmann::json::array()}}));
  EXPECT_EQ(after["removed"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(after["after"], (nlohmann::json{{"ok", nlohmann::json::array()}}));

  const auto& opening = s.results[7];
  EXPECT_EQ(opening["withProgram"], (nlohmann::json{{"ok", nullptr}})) << opening;
  EXPECT_EQ(opening["missing"],
            (nlohmann::json{{"error", "plugin:opener|open_url: no program no-such-program-here to open it with"}}));
  EXPECT_EQ(opening["fileUrl"],
            (nlohmann::json{{"error", "plugin:opener|open_url: the URL file:///etc/passwd is not allowed by the opener's scope"}}));
  // One argument, the URL as the page gave it: no shell split it.
  EXPECT_EQ(s.results[8], "1\nhttps://example.com/a?b=c d\n");

  const auto& chip = s.results[9];
  EXPECT_EQ(chip["own"], "made");
  EXPECT_EQ(chip["mainMenu"], (nlohmann::json{{"error", "plugin:menu|items: no Menu with that `rid`"}}));
  EXPECT_EQ(chip["closeMain"], (nlohmann::json{{"error", "plugin:resources|close: no resource with that `rid`"}}));
  EXPECT_EQ(chip["tray"], refused("plugin:tray|new"));
  EXPECT_EQ(chip["notify"], refused("plugin:notification|notify"));
  EXPECT_EQ(chip["active"], refused("plugin:notification|get_active"));
  EXPECT_EQ(chip["granted"], (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(chip["openWith"], refused("plugin:opener|open_url"));

  const auto& closing = s.results[10];
  EXPECT_EQ(closing["removed"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(closing["gone"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(closing["popup"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_FALSE(item_with_id(s.results[11], "studio")) << "the removed tray icon left the bus";
  bool later_closed = false;
  for (const auto& n : s.results[11]["notifications"])
    if (n["summary"] == "Later") later_closed = n["closed"];
  EXPECT_TRUE(later_closed) << "removing an active notification closes it on the desktop";
}

}  // namespace
}  // namespace novra::shell
