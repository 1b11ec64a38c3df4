// The launch intro and the look of the hub in the real WebKitGTK window under
// Xvfb, signed in to the fake team server: the intro's five scenes each play
// the recording the build made of the interface's screens; the bell draws
// every kind of notification as a glyph; a bundled typeface chosen in
// Settings is the one the page draws with; at 600 px the bottom bar stays at
// the foot of the window. Each is written as a PNG under the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;
using window_steps::Answers;
using window_steps::artifacts;
using window_steps::is_png;
using window_steps::page_helpers;
using window_steps::run_steps;
using window_steps::Step;

// A page signed in to `team` as ana, in the dark theme; `intro` pending or not.
std::string signed_in(const novra::testing::FakeTeamServer& team, bool intro) {
  // Only fills localStorage and returns an empty object. The address and token are pasted between
  // single quotes, so neither may contain one. With `intro` true the last entry is {at: 0, email:
  // null, intro: 'pending'}; with false the intro key is left out altogether. The time of the last
  // sign-in is taken from the page's own clock.
  return "localStorage.setItem('novra.metro.theme', 'dark');"
         "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
         "localStorage.setItem('novra.server.token', '" + team.token() + "');"
         "localStorage.setItem('novra.server.user', 'ana');"
         "localStorage.setItem('novra.server.role', 'member');"
         "localStorage.setItem('novra.server.keep', '1');"
         "localStorage.setItem('novra.server.lastAuth', String(Date.now()));"
         "localStorage.setItem('novra.onboarded.ana', '1');"
         "localStorage.setItem('novra.cloud.moveFromStudio', JSON.stringify({at: 0, email: null" +
         std::string(intro ? ", intro: 'pending'" : "") + "})); return {};";
}

// Answers the page's calls to the shell, returning false for a command it leaves alone. The cloud
// session is reported as signed out; the sign-in to the team server comes from the values
// signed_in stores.
bool answer(IpcRequest& req) {
  if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
  if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
  if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
  if (req.command == "get_settings") return req.responder.ok_json(R"({"launchAtLogin":false})"), true;
  return false;
}

// Listed in the order the intro shows them. The id is used as the step's name, in the scene's CSS
// class, in the PNG's name and as the start of the asset's file name; the title must equal the
// text of #intro-title exactly. Adding or removing a scene also moves the fixed indexes 6 and 7
// used for the answers after the scenes.
constexpr std::array<std::pair<const char*, const char*>, 5> kScenes = {{
    {"signin", "One sign-in for everything."},
    {"home", "Your day at a glance."},
    {"flow-board", "Boards that keep the studio moving."},
    {"phone-timeoff", "Ask for time off from anywhere."},
    {"wiki-search", "Find what the studio knows."},
}};

// Replaces every occurrence in its own copy of the text. The search starts again from the
// beginning after each replacement, so `to` must not contain `from`, and `from` must not be empty,
// or the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// One page goes through all the steps in order, each starting where the last one stopped.
// answers[0] is the first load, 1 to 5 are the scenes, 6 is the bell and 7 the typeface.
TEST(WindowScreens, LaunchIntroBellAndTypefaceInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  // Declared before the shell and so destroyed after it: the server is there for as long as the
  // page can call it.
  novra::testing::FakeTeamServer team;
  // Set before the page loads. The times fall by 10,000,000 ms, about 2 h 47 min, from one entry
  // to the next, so newest first is also the order of the ids, which the check on the bell's
  // answer expects.
  team.set_notifications(R"([
    {"id":1,"kind":"timeoff_request","title":"Leave approved","body":"","createdAt":1767000000000,"read":false},
    {"id":2,"kind":"payslip_ready","title":"Your payslip","body":"","createdAt":1766990000000,"read":false},
    {"id":3,"kind":"announcement","title":"Studio news","body":"","createdAt":1766980000000,"read":false}])");
  const auto data = platform::make_private_temp_dir("window-intro-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // Takes no picture. It also leaves out the fifth member, which the steps after it set to false
  // to carry on with the same page.
  std::vector<Step> steps = {{"first load", false, signed_in(team, true), ""}};
  // The first scene is there when the intro opens, so only the later ones press Next. A scene
  // counts as playing once its video has data, is not paused and has passed 0.3 s. The script
  // looks the element up afresh each time instead of holding on to one that the page may have
  // replaced.
  for (std::size_t i = 0; i < kScenes.size(); ++i) {
    const auto [id, title] = kScenes[i];
    std::string script = page_helpers() + (i == 0 ? "" : R"JS(
        [...document.querySelectorAll('.intro-actions button')].find((b) => b.textContent === 'Next').click();)JS") + R"JS(
        await waitFor(() => document.querySelector('#intro-title')?.textContent === 'TITLE');
        const v = () => document.querySelector('.scene-SCENE video.intro-media');
        await waitFor(() => v() && v().readyState >= 2 && !v().paused && v().currentTime > 0.3);
        // On the program's own scheme the page plays the asset from a blob.
        return { src: v().dataset.video, blob: v().src.startsWith('blob:'), poster: v().getAttribute('poster'), width: v().videoWidth };)JS";
    // TITLE is filled in before SCENE, so a title must not contain the word SCENE. For the second
    // entry, '.scene-SCENE' becomes '.scene-home'.
    steps.push_back({id, false, replaced(replaced(script, "TITLE", title), "SCENE", id), std::string("window-intro-") + id + ".png", false});
  }
  // Next on the fifth scene leads to the button that closes the intro. The wait for exactly three
  // rows matches the three notifications set above. An icon is a ligature: with its font loaded
  // the name is drawn as one glyph about as wide as the font size, without it as a row of letters.
  // Hence the fonts are awaited and the limit is 1.5 times the font size, 36 px at 24 px.
  steps.push_back({"bell", false, page_helpers() + R"JS(
        [...document.querySelectorAll('.intro-actions button')].find((b) => b.textContent === 'Next').click();
        await waitFor(() => [...document.querySelectorAll('.intro-actions button')].some((b) => b.textContent === 'Open Home'));
        [...document.querySelectorAll('.intro-actions button')].find((b) => b.textContent === 'Open Home').click();
        await waitFor(() => document.querySelector('.sidebar .nav-item[aria-label^="Alerts"]'));
        document.querySelector('.sidebar .nav-item[aria-label^="Alerts"]').click();
        await waitFor(() => document.querySelectorAll('#notification-list .notif-row').length === 3);
        await document.fonts.ready;
        await new Promise((r) => setTimeout(r, 300));
        return [...document.querySelectorAll('#notification-list .notif-open .icon')].map((e) => ({
          name: e.textContent, flat: e.getBoundingClientRect().width <= 1.5 * parseFloat(getComputedStyle(e).fontSize) }));)JS",
                   "window-notification-glyphs.png", false});
  // The drawer the bell step opened has to be gone before Settings is clicked; the optional click
  // copes with a drawer already closed. The script waits for a face with status 'loaded' because
  // fonts.check alone is also true when no face of that name is known.
  steps.push_back({"typeface", false, page_helpers() + R"JS(
        document.querySelector('.drawer button[aria-label="Close"]')?.click();
        await waitFor(() => !document.querySelector('.drawer'));
        document.querySelector('.sidebar [data-view="settings"]').click();
        await waitFor(() => document.querySelector('.font-tile'));
        const tile = [...document.querySelectorAll('.font-tile')].find((t) => t.textContent.includes('Space Grotesk'));
        tile.scrollIntoView({ block: 'center' });
        tile.click();
        await waitFor(() => getComputedStyle(document.body).fontFamily.startsWith('"Space Grotesk"'));
        await waitFor(() => [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Space Grotesk' && f.status === 'loaded'));
        await new Promise((r) => setTimeout(r, 300));
        return { family: getComputedStyle(document.body).fontFamily.split(',')[0], drawn: document.fonts.check('14px "Space Grotesk"') };)JS",
                   "window-typeface-space-grotesk.png", false});
  std::vector<std::string> failures;
  const Answers answers = run_steps(shell, steps, answer, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Guards the indexes below, which go up to 7.
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  for (std::size_t i = 0; i < kScenes.size(); ++i) {
    const std::string id = kScenes[i].first;
    // Shifted by one because answers[0] belongs to the first load.
    nlohmann::json a = answers[i + 1];
    // is_string comes first, as get<std::string> throws on null. The build may put anything
    // between the id and the extension, so only the two ends are compared.
    EXPECT_TRUE(a["src"].is_string() && a["src"].get<std::string>().starts_with("/assets/" + id + "-") &&
                a["src"].get<std::string>().ends_with(".webm")) << a;
    EXPECT_TRUE(a["poster"].is_string() && a["poster"].get<std::string>().starts_with("/assets/" + id + "-") &&
                a["poster"].get<std::string>().ends_with(".png")) << a;
    EXPECT_EQ(a["blob"], true) << a;
    // The recording's own width in pixels, not the size it is shown at: the phone scene is
    // recorded narrower than the rest.
    EXPECT_EQ(a["width"], id == "phone-timeoff" ? 360 : 960) << a;
    EXPECT_TRUE(is_png(artifacts() / ("window-intro-" + id + ".png"))) << id;
  }
  // One glyph per notification, in the order set at the start: time off, payslip, announcement.
  // Each inner list of name and value pairs becomes a JSON object, and the outer list an array.
  EXPECT_EQ(answers[6], (nlohmann::json{{{"name", "calendar_month"}, {"flat", true}}, {{"name", "work"}, {"flat", true}},
                                         {{"name", "notifications"}, {"flat", true}}}));
  // The quotes are part of the value, since the computed style writes a family name with a space
  // in quotes.
  EXPECT_EQ(answers[7], (nlohmann::json{{"family", "\"Space Grotesk\""}, {"drawn", true}}));
  for (const char* png : {"window-notification-glyphs.png", "window-typeface-space-grotesk.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

// A window 600 px wide: the hub fills it and its bottom bar stays at the foot
// while the content scrolls under it.
TEST(WindowScreens, NarrowBottomBarInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  const auto data = platform::make_private_temp_dir("window-narrow-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // The intro is not pending here, so the second step can wait for the bottom bar straight away.
  // It scrolls the content to its end and then tries to scroll the window far past any page
  // height; the second scroll has an effect only if the page is taller than the window.
  const std::vector<Step> steps = {
      {"first load", false, signed_in(team, false), ""},
      {"narrow", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('nav.bottom-bar') && document.querySelector('.widget-grid [data-widget]'));
        const content = document.querySelector('.hub-content');
        content.scrollTo(0, content.scrollHeight);
        window.scrollTo(0, 100000);
        await new Promise((r) => setTimeout(r, 300));
        return { bar: Math.round(document.querySelector('nav.bottom-bar').getBoundingClientRect().bottom),
                 hub: Math.round(document.querySelector('.hub').getBoundingClientRect().height),
                 page: document.scrollingElement.scrollHeight, window: innerHeight, y: scrollY,
                 contentScrolls: content.scrollHeight > content.clientHeight };)JS",
       "window-narrow-600.png"},
  };
  std::vector<std::string> failures;
  window_steps::Options options;
  options.width = 600;
  options.height = 760;
  const Answers answers = run_steps(shell, steps, answer, failures, options);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  nlohmann::json a = answers[1];
  // Without this check an answer lacking these fields would pass, because the comparisons below
  // would find null equal to null.
  ASSERT_TRUE(a["window"].is_number()) << a;
  // The bar's bottom edge is measured from the top of the visible area, so at the foot it equals
  // the window's inner height. The script rounds it, as layout positions can be fractions.
  EXPECT_EQ(a["bar"], a["window"]) << a;
  EXPECT_EQ(a["hub"], a["window"]) << a;
  // A page's scroll height is never less than the window's, so equality means that nothing sticks
  // out below.
  EXPECT_EQ(a["page"], a["window"]) << a;
  EXPECT_EQ(a["y"], 0) << a;
  // Gives the checks above their meaning: with content short enough to fit, the bar would not have
  // been tested against scrolling.
  EXPECT_EQ(a["contentScrolls"], true) << a;
  EXPECT_TRUE(is_png(artifacts() / "window-narrow-600.png"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
