// The main page in the real WebKitGTK window under Xvfb, served from the
// embedded asset table: the splash in both themes before any script runs,
// the sign-in screen and the hub, each written as a PNG under the build
// folder. The program behind the page is played by a handler that answers
// the few commands these screens ask for.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "ui/app_context.hpp"
#include "ui/shell_window.hpp"
#include "ui/asset_serve.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// Each step runs in the page as loaded, may take a picture, and either
// reloads the page for the next step (unless it asks to stay) or ends.
struct Step {
  std::string name;
  bool hold_module;    // serve the main module empty, so that only the inline splash shows
  std::string script;  // an async function body; its answer is kept
  std::string png;     // empty: no picture
  bool reload = true;  // false: the next step runs in the same page
};

constexpr const char* kWaitFor = R"JS(
  const waitFor = (test) => new Promise((resolve, reject) => {
    const started = Date.now();
    const t = setInterval(() => {
      if (test()) { clearInterval(t); resolve(); }
      else if (Date.now() - started > 20000) { clearInterval(t); reject(new Error('timed out')); }
    }, 50);
  });
)JS";

std::string splash_probe(const char* next_theme) {
  return std::string(R"JS(
    const s = document.querySelector('#splash');
    const out = { theme: document.documentElement.getAttribute('data-theme'),
                  bg: getComputedStyle(s).backgroundColor, label: s.getAttribute('aria-label'),
                  mounted: document.querySelector('#app').childElementCount };
  )JS") + "localStorage.setItem('novra.metro.theme', '" + next_theme + "');\n  return out;";
}

// Loads the main page in a window of `shell` and runs the steps in turn,
// answering commands with `ipc`; the answers of the steps, in order.
std::vector<nlohmann::json> run_steps(GtkShell& shell, const std::vector<Step>& steps,
                                      std::function<bool(IpcRequest&)> ipc, std::vector<std::string>& failures) {
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  std::size_t at = 0;
  std::vector<nlohmann::json> answers;

  const ui::AppContext ctx = ui::build_app_context();
  shell.register_scheme(std::string(kAppScheme), [&](SchemeRequest req, SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, scheme_origin(kAppScheme));
    const bool main_module = req.url.find("/assets/main-") != std::string::npos && req.url.ends_with(".js");
    if (main_module && at < steps.size() && steps[at].hold_module) a.body.clear();
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
  shell.set_ipc_handler(std::move(ipc));

  const ui::WindowConfig& main = *ctx.window("main");
  const WindowSpec desc = ui::shell_window(main, shell);

  std::function<void()> run_step;
  run_step = [&] {
    if (at >= steps.size()) return;
    const Step& step = steps[at];
    shell.run_page_script("main", step.script, [&](std::expected<std::string, std::string> r) {
      if (!r) failures.push_back(step.name + ": " + r.error());
      answers.push_back(r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json());
      auto next = [&] {
        const bool reload = steps[at].reload;
        ++at;
        if (at >= steps.size()) return shell.exit(0);
        if (!reload) return run_step();
        // A load callback serves one load.
        shell.on_load_finished("main", [&](const std::string&) { run_step(); });
        shell.run_page_script("main", "setTimeout(() => location.reload(), 0); return null;", [](auto) {});
      };
      if (step.png.empty()) return next();
      shell.snapshot_png("main", shots / step.png, [&, next](std::expected<void, std::string> s) {
        if (!s) failures.push_back(step.name + " picture: " + s.error());
        next();
      });
    });
  };
  const int code = shell.run([&] {
    if (auto made = shell.create_window(desc); !made) {
      failures.push_back("window: " + made.error());
      return;
    }
    shell.on_load_finished("main", [&](const std::string&) { run_step(); });
    // A loaded machine may be slow; a page that never answers still ends the run.
    g_timeout_add_seconds(static_cast<guint>(60 + 30 * steps.size()),
                          [](gpointer s) -> gboolean { static_cast<GtkShell*>(s)->exit(9); return G_SOURCE_REMOVE; }, &shell);
  });
  if (code != 0) failures.push_back("the shell ended with " + std::to_string(code));
  return answers;
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  return std::string(sig, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

TEST(WindowScreens, SplashSignInAndHubInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-screens-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error();
  GtkShell& shell = **made;
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";

  const std::vector<Step> steps = {
      {"first load", true, "localStorage.setItem('novra.metro.theme', 'dark'); return {};", ""},
      {"dark splash", true, splash_probe("light"), "window-splash-dark.png"},
      {"light splash", true, splash_probe("dark"), "window-splash-light.png"},
      {"sign-in", false, std::string(kWaitFor) + R"JS(
        await waitFor(() => document.querySelector('.signin-form'));
        await new Promise((r) => setTimeout(r, 300));
        const out = { heading: document.querySelector('.form-title').textContent, splash: !!document.querySelector('#splash') };
        localStorage.setItem('novra.preview.allChips', '1');
        return out;)JS",
       "window-sign-in.png"},
      {"hub", false, std::string(kWaitFor) + R"JS(
        await waitFor(() => document.querySelector('.hub .sidebar'));
        await new Promise((r) => setTimeout(r, 300));
        return { title: document.querySelector('#hub-title').textContent,
                 nav: [...document.querySelectorAll('.sidebar .nav-label')].map((n) => n.textContent) };)JS",
       "window-hub.png"},
  };
  std::vector<std::string> failures;
  const std::vector<nlohmann::json> answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_EQ(answers[1], (nlohmann::json{{"theme", "dark"}, {"bg", "rgb(17, 19, 21)"}, {"label", "Starting Novra"}, {"mounted", 0}}));
  EXPECT_EQ(answers[2], (nlohmann::json{{"theme", "light"}, {"bg", "rgb(244, 243, 241)"}, {"label", "Starting Novra"}, {"mounted", 0}}));
  EXPECT_EQ(answers[3], (nlohmann::json{{"heading", "Sign in with your work email"}, {"splash", false}}));
  EXPECT_EQ(answers[4]["title"], "Your workspace");
  EXPECT_EQ(answers[4]["nav"], (nlohmann::json{"Home", "Chips", "Alerts", "Settings", "Help & support"}));
  for (const char* png : {"window-splash-dark.png", "window-splash-light.png", "window-sign-in.png", "window-hub.png"})
    EXPECT_TRUE(is_png(shots / png)) << png;
  fs::remove_all(data);
}

// Every section of Settings, drawn in the real window in the dark theme.
TEST(WindowScreens, SettingsSectionsInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-settings-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error();
  GtkShell& shell = **made;
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";

  const char* sections[] = {"appearance", "notifications", "general", "privacy", "aiassistants", "connections", "about"};
  std::vector<Step> steps = {{"first load", false,
                              "localStorage.setItem('novra.metro.theme', 'dark'); "
                              "localStorage.setItem('novra.preview.allChips', '1'); return {};",
                              ""}};
  for (const char* section : sections) {
    steps.push_back({section, false, std::string(kWaitFor) + R"JS(
        await waitFor(() => document.querySelector('.sidebar [data-view="settings"]'));
        document.querySelector('.sidebar [data-view="settings"]').click();
        await waitFor(() => document.querySelector('.settings-group[data-group="SECTION"]'));
        document.querySelector('.settings-group[data-group="SECTION"]').click();
        await waitFor(() => document.querySelector('.settings-page[data-group="SECTION"]'));
        await new Promise((r) => setTimeout(r, 400));
        return { title: document.querySelector('.settings-page-title').textContent,
                 cards: [...document.querySelectorAll('.setting-card')].map((c) => c.dataset.item) };)JS",
                     std::string("window-settings-") + section + ".png", false});
    std::string& script = steps.back().script;
    for (std::size_t at; (at = script.find("SECTION")) != std::string::npos;) script.replace(at, 7, section);
  }
  std::vector<std::string> failures;
  const std::vector<nlohmann::json> answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    if (req.command == "get_settings") return req.responder.ok_json(R"({"launchAtLogin":true})"), true;
    if (req.command == "agent_mcp_status")
      return req.responder.ok_json(R"({"enabled":true,"listening":true,"port":7321,"signedIn":true,"discoveryFile":"/home/ana/.local/share/novra/agent-mcp-discovery.json"})"), true;
    if (req.command == "get_device_profile")
      return req.responder.ok_json(R"({"hostname":"ws-07","os":"Debian GNU/Linux 12","cpu":{"name":"AMD Ryzen 9 7950X","coresPhysical":16,"coresLogical":32},"memory":{"totalBytes":68719476736,"modules":[{"capacityBytes":34359738368,"speedMhz":5200},{"capacityBytes":34359738368,"speedMhz":5200}]},"gpus":[{"name":"NVIDIA GeForce RTX 4080","vendor":"NVIDIA","vramBytes":17179869184,"driverVersion":"550.54","isReal":true}]})"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_EQ(answers[1]["title"], "Appearance");
  EXPECT_EQ(answers[1]["cards"], (nlohmann::json{"theme", "accent", "background", "photo", "glass", "font", "scale", "resetlook"}));
  EXPECT_EQ(answers[7]["title"], "About");
  EXPECT_EQ(answers[7]["cards"], (nlohmann::json{"updates", "device"}));
  for (const char* section : sections) EXPECT_TRUE(is_png(shots / (std::string("window-settings-") + section + ".png"))) << section;
  fs::remove_all(data);
}

// Home in its customise mode, signed in to a team server, in the real window.
TEST(WindowScreens, HomeCustomiseInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  const auto data = platform::make_private_temp_dir("window-home-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error();
  GtkShell& shell = **made;
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";

  const std::string session = "localStorage.setItem('novra.metro.theme', 'dark');"
                              "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
                              "localStorage.setItem('novra.server.token', 'team-token-0123456789');"
                              "localStorage.setItem('novra.server.user', 'ana');"
                              "localStorage.setItem('novra.server.role', 'member');"
                              "localStorage.setItem('novra.server.lastAuth', String(Date.now()));"
                              "localStorage.setItem('novra.onboarded.ana', '1');"
                              // This device started before the session came, so it is not a move from a team server.
                              "localStorage.setItem('novra.cloud.moveFromStudio', '{\"at\":0,\"email\":null}'); return {};";
  const std::vector<Step> steps = {
      {"first load", false, session, ""},
      {"home", false, std::string(kWaitFor) + R"JS(
        await waitFor(() => document.querySelector('.widget-grid [data-widget]'));
        await new Promise((r) => setTimeout(r, 300));
        return [...document.querySelectorAll('.widget-grid [data-widget]')].map((e) => e.dataset.widget);)JS",
       "window-home.png"},
      {"customise", false, std::string(kWaitFor) + R"JS(
        await waitFor(() => document.querySelector('.widget-grid [data-widget]'));
        [...document.querySelectorAll('.home-actions button')].find((b) => b.textContent === 'Customize').click();
        await waitFor(() => document.querySelector('.widget-handle'));
        [...document.querySelectorAll('.home-actions button')].find((b) => b.textContent === 'Add widgets').click();
        await waitFor(() => document.querySelector('.widget-panel'));
        await new Promise((r) => setTimeout(r, 400));
        return { title: document.querySelector('.home-title').textContent,
                 handles: document.querySelectorAll('.widget-handle').length };)JS",
       "window-home-customise.png"},
  };
  std::vector<std::string> failures;
  const std::vector<nlohmann::json> answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_EQ(answers[1], (nlohmann::json{"announcements", "timeoff", "whosin", "holidays", "calendar", "chips"}));
  EXPECT_EQ(answers[2], (nlohmann::json{{"title", "Customize your Home"}, {"handles", 6}}));
  for (const char* png : {"window-home.png", "window-home-customise.png"}) EXPECT_TRUE(is_png(shots / png)) << png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
