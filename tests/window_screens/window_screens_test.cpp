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
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/shell_window.hpp"
#include "novra-ui/asset_serve.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;
using window_steps::Answers;
using window_steps::artifacts;
using window_steps::is_png;
using window_steps::page_helpers;
using window_steps::run_steps;
using window_steps::Step;

// Builds the script for one splash step. It reads the page as loaded and, as its last act, stores
// the theme that the next load will start in, so each probe prepares the step after it and not its
// own.
std::string splash_probe(const char* next_theme) {
  // The values are gathered into `out` before the store, so the write cannot change what is
  // returned. `next_theme` is pasted into a single-quoted JavaScript string without escaping, so
  // it must hold no quote or backslash.
  return std::string(R"JS(
    const s = document.querySelector('#splash');
    const out = { theme: document.documentElement.getAttribute('data-theme'),
                  bg: getComputedStyle(s).backgroundColor, label: s.getAttribute('aria-label'),
                  mounted: document.querySelector('#app').childElementCount };
  )JS") + "localStorage.setItem('novra.metro.theme', '" + next_theme + "');\n  return out;";
}

// The five steps share one window and its local storage, and each relies on what the earlier ones
// stored.
TEST(WindowScreens, SplashSignInAndHubInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  // Declared before the shell, so it is destroyed after it: the window needs its display for as
  // long as it lives.
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-screens-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  // `made` holds a result that holds a pointer: the first star takes out the pointer, the second
  // the shell. The reference is good only while `made` lives.
  GtkShell& shell = **made;

  // The order carries the theme along. The first load stores dark, the dark probe sees it and
  // stores light, the light probe sees that and stores dark again for the last two screens. The
  // sign-in step stores the preview flag just before it returns, and the hub step then waits for
  // the sidebar while the session is still signed out. Moving a step breaks the expected values
  // below.
  const std::vector<Step> steps = {
      {"first load", true, "localStorage.setItem('novra.metro.theme', 'dark'); return {};", ""},
      {"dark splash", true, splash_probe("light"), "window-splash-dark.png"},
      {"light splash", true, splash_probe("dark"), "window-splash-light.png"},
      {"sign-in", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.signin-form'));
        await new Promise((r) => setTimeout(r, 300));
        const out = { heading: document.querySelector('.form-title').textContent, splash: !!document.querySelector('#splash') };
        localStorage.setItem('novra.preview.allChips', '1');
        return out;)JS",
       "window-sign-in.png"},
      {"hub", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.hub .sidebar'));
        await new Promise((r) => setTimeout(r, 300));
        return { title: document.querySelector('#hub-title').textContent,
                 nav: [...document.querySelectorAll('.sidebar .nav-label')].map((n) => n.textContent) };)JS",
       "window-hub.png"},
  };
  std::vector<std::string> failures;
  // The comma operator sends the reply first and then makes `true` the returned value, which marks
  // the command as answered. `ok_json` is given JSON text, so the version keeps its own quotes
  // inside the raw string.
  const Answers answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // This has to stop the test when it fails, because the lines below index `answers` by step
  // number.
  ASSERT_EQ(answers.size(), steps.size());
  // A `mounted` of 0 shows that the probe ran while the app's element was still empty. Computed
  // colours come back as decimal rgb, so 17, 19, 21 is #111315. The extra parentheses keep the
  // macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(answers[1], (nlohmann::json{{"theme", "dark"}, {"bg", "rgb(17, 19, 21)"}, {"label", "Starting Novra"}, {"mounted", 0}}));
  EXPECT_EQ(answers[2], (nlohmann::json{{"theme", "light"}, {"bg", "rgb(244, 243, 241)"}, {"label", "Starting Novra"}, {"mounted", 0}}));
  // The script turns the looked-up splash element into a boolean, so false means it has left the
  // document by the time the form is up.
  EXPECT_EQ(answers[3], (nlohmann::json{{"heading", "Sign in with your work email"}, {"splash", false}}));
  EXPECT_EQ(answers[4]["title"], "Your workspace");
  // A braced list of plain strings becomes a JSON array, while the lists of key and value pairs
  // above become objects. Array order counts here, so the labels must come in sidebar order.
  EXPECT_EQ(answers[4]["nav"], (nlohmann::json{"Home", "Chips", "Alerts", "Settings", "Help & support"}));
  // Four pictures for five steps: the first load has an empty picture name and is left out.
  for (const char* png : {"window-splash-dark.png", "window-splash-light.png", "window-sign-in.png", "window-hub.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  // A failed EXPECT still gets here, while a failed ASSERT returns from the test earlier.
  fs::remove_all(data);
}

// Every section of Settings, drawn in the real window in the dark theme.
TEST(WindowScreens, SettingsSectionsInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-settings-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // Each name serves as step name, as `data-group` value in the page and as part of the picture's
  // file name. The order also fixes the answer numbers: with the first load at 0, "appearance" is
  // answer 1 and "about" is answer 7.
  const char* sections[] = {"appearance", "notifications", "general", "privacy", "aiassistants", "connections", "about"};
  // Stores the theme and the preview flag before any section step runs, since those steps start by
  // waiting for the sidebar with no session signed in. The vector is not const because the loop
  // below appends to it.
  std::vector<Step> steps = {{"first load", false,
                              "localStorage.setItem('novra.metro.theme', 'dark'); "
                              "localStorage.setItem('novra.preview.allChips', '1'); return {};",
                              ""}};
  for (const char* section : sections) {
    // The script is a template in which SECTION stands for the group name. Each click follows a
    // wait for its target, and the last wait names this section's own page, so the title cannot be
    // read from the section opened before.
    steps.push_back({section, false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.sidebar [data-view="settings"]'));
        document.querySelector('.sidebar [data-view="settings"]').click();
        await waitFor(() => document.querySelector('.settings-group[data-group="SECTION"]'));
        document.querySelector('.settings-group[data-group="SECTION"]').click();
        await waitFor(() => document.querySelector('.settings-page[data-group="SECTION"]'));
        await new Promise((r) => setTimeout(r, 400));
        return { title: document.querySelector('.settings-page-title').textContent,
                 cards: [...document.querySelectorAll('.setting-card')].map((c) => c.dataset.item) };)JS",
                     std::string("window-settings-") + section + ".png", false});
    // The reference points into the vector and is used only within this pass, as the next
    // `push_back` may move the elements.
    std::string& script = steps.back().script;
    // Searches from the start after each replacement until no SECTION is left; 7 is the length of
    // that word. For "about", `data-group="SECTION"` becomes `data-group="about"` in all three
    // places. The loop ends because the names are lower case: one that contained SECTION itself
    // would be found again forever.
    for (std::size_t at; (at = script.find("SECTION")) != std::string::npos;) script.replace(at, 7, section);
  }
  std::vector<std::string> failures;
  // Beyond the three commands of the first test, this handler plays the settings, the agent status
  // and the device profile with fixed values, so the pictures do not depend on the machine running
  // the test.
  const Answers answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    if (req.command == "get_settings") return req.responder.ok_json(R"({"launchAtLogin":true})"), true;
    if (req.command == "agent_mcp_status")
      return req.responder.ok_json(R"({"enabled":true,"listening":true,"port":7321,"signedIn":true,"discoveryFile":"/home/ana/.local/share/novra/agent-mcp-discovery.json"})"), true;
    // The figures agree with each other: two modules of 34359738368 bytes (32 GiB) add up to the
    // total of 68719476736 (64 GiB).
    if (req.command == "get_device_profile")
      return req.responder.ok_json(R"({"hostname":"ws-07","os":"Debian GNU/Linux 12","cpu":{"name":"AMD Ryzen 9 7950X","coresPhysical":16,"coresLogical":32},"memory":{"totalBytes":68719476736,"modules":[{"capacityBytes":34359738368,"speedMhz":5200},{"capacityBytes":34359738368,"speedMhz":5200}]},"gpus":[{"name":"NVIDIA GeForce RTX 4080","vendor":"NVIDIA","vramBytes":17179869184,"driverVersion":"550.54","isReal":true}]})"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  // Text is compared for the first and last sections only. The five between are covered by the
  // failure list, the answer count and their pictures.
  EXPECT_EQ(answers[1]["title"], "Appearance");
  EXPECT_EQ(answers[1]["cards"], (nlohmann::json{"theme", "accent", "background", "photo", "glass", "font", "scale", "resetlook"}));
  EXPECT_EQ(answers[7]["title"], "About");
  EXPECT_EQ(answers[7]["cards"], (nlohmann::json{"updates", "device"}));
  for (const char* section : sections) EXPECT_TRUE(is_png(artifacts() / (std::string("window-settings-") + section + ".png"))) << section;
  fs::remove_all(data);
}

// Home in its customise mode, signed in to a team server, in the real window.
TEST(WindowScreens, HomeCustomiseInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  // Declared before the shell so that it outlives the window whose page is given its address.
  novra::testing::FakeTeamServer team;
  const auto data = platform::make_private_temp_dir("window-home-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // Writes a signed-in state straight into local storage instead of going through the form.
  // `Date.now()` is evaluated in the page, so the last sign-in is always fresh, and the onboarding
  // key must end in the same user name as the one stored above it.
  const std::string session = "localStorage.setItem('novra.metro.theme', 'dark');"
                              "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
                              "localStorage.setItem('novra.server.token', 'team-token-0123456789');"
                              "localStorage.setItem('novra.server.user', 'ana');"
                              "localStorage.setItem('novra.server.role', 'member');"
                              "localStorage.setItem('novra.server.lastAuth', String(Date.now()));"
                              "localStorage.setItem('novra.onboarded.ana', '1');"
                              // This device started before the session came, so it is not a move from a team server.
                              "localStorage.setItem('novra.cloud.moveFromStudio', '{\"at\":0,\"email\":null}'); return {};";
  // The session has to be stored by the first step before Home can show its widgets. The customise
  // step finds its buttons by their exact visible text, so rewording one in the page makes the
  // lookup fail.
  const std::vector<Step> steps = {
      {"first load", false, session, ""},
      {"home", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.widget-grid [data-widget]'));
        await new Promise((r) => setTimeout(r, 300));
        return [...document.querySelectorAll('.widget-grid [data-widget]')].map((e) => e.dataset.widget);)JS",
       "window-home.png"},
      {"customise", false, page_helpers() + R"JS(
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
  // The cloud session stays signed out here; the signed-in state comes only from the stored team
  // server values.
  const Answers answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_EQ(answers[1], (nlohmann::json{"announcements", "timeoff", "whosin", "holidays", "calendar", "chips"}));
  // Six handles match the six widgets listed by the step before, one for each, with the panel for
  // adding widgets open.
  EXPECT_EQ(answers[2], (nlohmann::json{{"title", "Customize your Home"}, {"handles", 6}}));
  for (const char* png : {"window-home.png", "window-home-customise.png"}) EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
