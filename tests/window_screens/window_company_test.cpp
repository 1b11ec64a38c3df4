// What an owner and a new member meet first, in the real WebKitGTK window
// under Xvfb: the company setup with real fields, whose calls the fake
// cloud's setup functions answer and record; the seven first-run steps and
// the password-only first run against the fake team server; and a company
// switch that shows its splash, closes an open chip window, purges the Home
// layouts and reloads into the other company. The program's cloud commands
// are played by the test's command handler over the fake's setup functions.
// Each screen is written as a PNG under the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/fake_cloud/fake_company_setup.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;
using window_steps::Answers;
using window_steps::artifacts;
using window_steps::is_png;
using window_steps::page_helpers;
using window_steps::run_steps;
using window_steps::Step;

// The role lookup, the company list and the pages' storage keys all use these ids. They must stay
// equal everywhere, since an id that differs gets an empty role.
const std::string kLumen = "6c1f0e2a-3b4d-4c5e-8f60-7a8b9c0d1e2f";
const std::string kAcme = "0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11";
const std::string kUser = "7d2e1f3a-4b5c-4d6e-9f70-8a9b0c1d2e3f";

// Filling fields as a person types, and finding them by their labels.
const std::string kForm = R"JS(
  const title = () => document.querySelector('.company-setup .title, .first-run .title')?.textContent;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
  // A moment first, so that what was just typed has been rendered.
  const press = async (text) => {
    await sleep(100);
    const b = button(text);
    if (!b) throw new Error('no button ' + text);
    b.click();
  };
  const field = (text) => {
    const l = [...document.querySelectorAll('label')].find((x) => x.textContent === text);
    const f = l && (l.htmlFor ? document.getElementById(l.htmlFor) : l.parentElement.querySelector('input,select'));
    if (!f) throw new Error('no field ' + text);
    return f;
  };
  const fill = (text, value) => {
    const f = field(text);
    const proto = f instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(f, value);
    f.dispatchEvent(new Event(f instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  };
  const step = (t) => waitFor(() => title() === t);
)JS";

// page_helpers() comes first because kForm uses sleep and waitFor without defining them. In kForm,
// fill calls the value setter of the element's prototype, which goes past a setter placed on the
// element itself, and then sends a bubbling input or change event so that the page's listeners
// hear of the new value.
std::string helpers() { return page_helpers() + kForm; }

// The scripts of all three tests begin with this text. It has no return of its own, so each caller
// adds one after whatever else it wants to store.
const std::string kDark = "localStorage.setItem('novra.metro.theme', 'dark');"
                          "localStorage.setItem('novra.cloud.moveFromStudio', '{\"at\":0,\"email\":null}');";

// The program's cloud commands for a signed-in owner of Lumen, answered by
// the fake's setup functions; my_companies shows a finished setup.
struct CloudPlay {
  // Gives the fake the role of a user in a company: kUser is owner of Lumen and member of Acme,
  // and any other pair gets an empty string. The empty strings are spelled out as std::string so
  // that both sides of each choice have one type.
  novra::testing::FakeCompanySetup setup{[](const std::string& user, const std::string& org) {
    if (user != kUser) return std::string();
    return org == kLumen ? std::string("owner") : org == kAcme ? std::string("member") : std::string();
  }};
  // Off by default, so the setup test sees a user with one company. The switch test turns it on
  // before its window loads a page.
  bool with_acme = false;
  // The first set_active_org for Acme, held until the test lets it through.
  std::unique_ptr<Responder> held;

  // Lumen's setup_completed is asked from the fake on each call, so the answer changes as soon as
  // complete_setup has run. The company's name is fixed here and does not follow update_company.
  nlohmann::json companies() {
    // The outer braces make list an array holding one company instead of the company object
    // itself, which is what allows the push_back below.
    nlohmann::json list = {{{"org_id", kLumen}, {"name", "Lumen"}, {"role", "owner"}, {"setup_completed", setup.completed(kLumen)}}};
    if (with_acme) list.push_back({{"org_id", kAcme}, {"name", "Acme Studio"}, {"role", "member"}, {"setup_completed", true}});
    return list;
  }

  // True means the request has been dealt with, false that the command is not played here. After
  // the cloud_rpc check nothing returns false: a function that neither this method nor the fake
  // knows is answered with null.
  bool answer(IpcRequest& req) {
    if (req.command == "cloud_session")
      return req.responder.ok_json(nlohmann::json{{"signedIn", true}, {"email", "ana@lumen.example"}, {"userId", kUser}}.dump()), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    // The answer is a JSON string, hence the added quotes. It is a path under Lumen's id; the
    // upload itself is not kept.
    if (req.command == "cloud_upload_asset") return req.responder.ok_json("\"" + kLumen + "/logo/logo-1767000000.png\""), true;
    if (req.command != "cloud_rpc") return false;
    const auto* body = std::get_if<JsonBody>(&req.body);
    nlohmann::json call = nlohmann::json::parse(body ? body->text : "", nullptr, false);
    const std::string name = call.value("name", "");
    const nlohmann::json args = call.value("args", nlohmann::json::object());
    if (name == "my_companies") return req.responder.ok_json(companies().dump()), true;
    if (name == "set_active_org") {
      // Keeps the responder and sends nothing, yet returns true, so the page goes on waiting with
      // its splash on screen. held stays set after it has been answered, so a second request for
      // Acme, such as one from the reloaded page, gets null at once and is not held again.
      if (args.value("p_org", "") == kAcme && !held) return held = std::make_unique<Responder>(req.responder), true;
      return req.responder.ok_json("null"), true;
    }
    // The fake returns a status and a body. A 200 body goes to the page unchanged, while any other
    // status becomes an error for the page.
    if (auto r = setup.call(name, args, kUser)) {
      if (r->first == 200) return req.responder.ok_json(r->second), true;
      auto e = nlohmann::json::parse(r->second);
      // Code and message are folded into one text: a body with code 42501 and message denied gives
      // pg:42501: denied. A field missing from the body leaves its place empty.
      return req.responder.error(nlohmann::json{{"code", "invalidArgument"},
                                                {"message", "pg:" + e.value("code", "") + ": " + e.value("message", "")}}.dump()), true;
    }
    return req.responder.ok_json("null"), true;
  }
};

// Fills in the whole setup as one visit, from Welcome to Finish. The steps in between do not
// reload, because each script goes on from the form the previous one left. What the page sent is
// checked afterwards from the fake's record.
TEST(WindowCompany, CompanySetupInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-setup-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  CloudPlay cloud;

  // The domain step is meant to be refused: it enters gmail.com, waits for the error and stays on
  // Domain & joining. The step after it overwrites the same field with lumen.example and
  // continues, so a change to one of the two scripts affects the other.
  const std::vector<Step> steps = {
      {"first load", false, kDark + "return {};", ""},
      {"welcome", false, helpers() + "await step('Welcome'); return title();", "window-setup-welcome.png", false},
      {"company", false, helpers() + R"JS(
        await press('Start');
        await step('Your company');
        fill('Company name', 'Lumen Works');
        fill('Sector', 'animation');
        fill('Type', 'studio');
        fill('People', '11-50');
        await sleep(300);
        return field('Company name').value;)JS", "window-setup-company.png", false},
      {"about to domain", false, helpers() + R"JS(
        await press('Continue');
        await step('About you');
        fill('Your name', 'Ana Lind');
        fill('Job title', 'Producer');
        await press('Continue');
        await step('Your teams');
        fill('Team 1', 'Lighting');
        await press('Continue');
        await step('Choose your chips');
        await press('Continue');
        await step('Domain & joining');
        fill('E-mail domain', 'gmail.com');
        await press('Continue');
        await waitFor(() => document.querySelector('.company-setup .error'));
        await sleep(200);
        return document.querySelector('.company-setup .error').textContent;)JS", "window-setup-domain.png", false},
      {"details to invite", false, helpers() + R"JS(
        fill('E-mail domain', 'lumen.example');
        await press('Continue');
        await step('Company details');
        fill('Legal name', 'Lumen Works Ltd');
        fill('Legal form', 'limited');
        fill('Country', 'GB');
        await press('Continue');
        await step('Invite your team');
        fill('E-mail 1', 'ben@lumen.example');
        fill('Role 1', 'admin');
        await sleep(300);
        return title();)JS", "window-setup-invite.png", false},
      {"finish", false, helpers() + R"JS(
        await press('Finish');
        await waitFor(() => !document.querySelector('.company-setup'));
        await waitFor(() => document.querySelector('#hub-title'));
        await sleep(300);
        return document.querySelector('#hub-title').textContent;)JS", "window-setup-done.png"},
  };
  std::vector<std::string> failures;
  const Answers answers = run_steps(shell, steps, [&](IpcRequest& req) { return cloud.answer(req); }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Stops a short run before the checks index into answers, after the failures above have been
  // printed.
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  // Read back from the field 300 ms after typing, so it shows that the page kept the value when it
  // was drawn again.
  EXPECT_EQ(answers[2], "Lumen Works");
  // The calls listed below hold a single add_domain, followed by the rest of the setup, so the
  // refused address has no recorded call of its own.
  EXPECT_EQ(answers[3], "gmail.com is a public mail service: anyone could join. Use your company’s own domain.");
  // The hub still says Lumen, although the setup renamed the company to Lumen Works, because the
  // name comes from companies(), where it is fixed. The new name is checked in the record instead.
  EXPECT_EQ(answers[5], "Lumen");
  const nlohmann::json record = cloud.setup.record(kLumen);
  ASSERT_TRUE(record.is_object());
  std::vector<std::string> names;
  // Only the function names are kept, in the order the fake recorded them.
  for (const auto& c : record["calls"]) names.push_back(c["fn"]);
  // Each of the eight setup steps ends with save_setup_step, after the calls that store what it
  // collected. Welcome stores nothing else, Company details makes two calls, and complete_setup
  // comes last. The whole list is compared, so a repeated, missing or reordered call fails the
  // test.
  EXPECT_EQ(names, (std::vector<std::string>{"save_setup_step", "update_company", "save_setup_step", "update_my_profile",
                                             "save_setup_step", "upsert_teams", "save_setup_step", "set_org_chips",
                                             "save_setup_step", "add_domain", "save_setup_step", "set_company_legal_form",
                                             "save_company_profile", "save_setup_step", "create_invites", "save_setup_step",
                                             "complete_setup"}));
  EXPECT_EQ(record["company"]["name"], "Lumen Works");
  // The size is the value of the chosen option in the People field, stored as text and not as a
  // number. The country below is likewise the option's two-letter value.
  EXPECT_EQ(record["company"]["size"], "11-50");
  EXPECT_EQ(record["domains"][0]["domain"], "lumen.example");
  EXPECT_EQ(record["profile"]["country"], "GB");
  EXPECT_EQ(record["invites"][0]["role"], "admin");
  // The same state feeds setup_completed in companies(), which is how the page can leave the setup
  // for the hub after Finish.
  EXPECT_TRUE(record["completed"].get<bool>());
  for (const char* png : {"window-setup-welcome.png", "window-setup-company.png", "window-setup-domain.png",
                          "window-setup-invite.png", "window-setup-done.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

// Two first runs share one window and account. The first goes through all seven steps to the hub;
// then a flag in the page's storage asks for a new password, and the next page shows the form for
// that alone.
TEST(WindowCompany, FirstRunAndPasswordOnlyInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  team.add_account("cara", "pw-cara");
  // The single module is not enabled, yet the Chips step waits for its row in the first-run page,
  // so the list has to show disabled modules too.
  team.set_catalog(R"({"revision":1,"modules":[{"id":"portfolio","enabled":false}]})");
  // Cara's session is made before the page exists, so the first run opens with her already signed
  // in and its first step only has to say so.
  const std::string token = team.member_session("cara");
  const auto data = platform::make_private_temp_dir("window-first-run-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // The token and address come from this run's fake server, so the text is built here and not kept
  // as a constant. It ends with a return, so nothing can be added after it.
  const std::string session = kDark + "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
                              "localStorage.setItem('novra.server.token', '" + token + "');"
                              "localStorage.setItem('novra.server.user', 'cara');"
                              "localStorage.setItem('novra.server.role', 'member');"
                              "localStorage.setItem('novra.server.keep', '1');"
                              "localStorage.setItem('novra.server.lastAuth', String(Date.now())); return {};";
  // After leaving the first run, the open step sets mustChangePw, which takes effect when the next
  // page loads. The password step therefore depends on that reload, while the steps that share a
  // form turn reloading off to keep what was typed.
  const std::vector<Step> steps = {
      {"first load", false, session, ""},
      {"sign in", false, helpers() + "await step('Sign in'); await sleep(300); return document.querySelector('.setup-fields').textContent;",
       "window-first-run-1.png", false},
      {"your info", false, helpers() + R"JS(
        await press('Next');
        await step('Your info');
        fill('Your name', 'Cara Holm');
        fill('Job title', 'Rigger');
        await sleep(300);
        return title();)JS", "window-first-run-2.png", false},
      {"to chips", false, helpers() + R"JS(
        await press('Next');
        await step('Profile photo');
        await press('Next');
        await step('Interests');
        fill('Interests', 'Rigging');
        await sleep(150);
        await press('Add');
        await waitFor(() => document.querySelector('.tag-list .tag'));
        await press('Next');
        await step('Learning goals');
        fill("Things you'd like to learn", 'Houdini');
        await sleep(150);
        await press('Add');
        await waitFor(() => document.querySelector('.tag-list .tag'));
        await press('Next');
        await step('Portfolio link');
        fill('Portfolio address', 'cara.example');
        await sleep(150);
        await press('Next');
        await step('Chips');
        await waitFor(() => document.querySelector('.first-run [data-chip-id="portfolio"]'));
        await sleep(300);
        return title();)JS", "window-first-run-7.png", false},
      {"all set", false, helpers() + R"JS(
        await press('Next');
        await waitFor(() => [...document.querySelectorAll('.first-run .eyebrow')].some((e) => e.textContent === 'ALL SET'));
        await sleep(300);
        return document.querySelector('.first-run .title').textContent;)JS", "window-first-run-all-set.png", false},
      {"open", false, helpers() + R"JS(
        await press('Open Novra');
        await waitFor(() => !document.querySelector('.first-run'));
        localStorage.setItem('novra.server.mustChangePw', '1');
        return localStorage.getItem('novra.onboarded.cara');)JS", ""},
      {"password only", false, helpers() + R"JS(
        await waitFor(() => document.querySelector('.first-run h2, .first-run .title')?.textContent === 'Set your own password');
        fill('Password you were given', 'pw-cara');
        fill('New password', 'caras-own-9');
        fill('New password again', 'caras-own-9');
        await sleep(300);
        return document.querySelectorAll('.first-run .steps').length;)JS", "window-first-run-password.png", false},
      {"saved", false, helpers() + R"JS(
        await press('Save password');
        await waitFor(() => !document.querySelector('.first-run'));
        return localStorage.getItem('novra.server.mustChangePw');)JS", ""},
  };
  std::vector<std::string> failures;
  // No cloud session exists in this test, so the page has only the team server to work with. The
  // handler keeps no state and captures nothing.
  const Answers answers = run_steps(shell, steps, [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  }, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  EXPECT_NE(answers[1].get<std::string>().find("signed in as cara"), std::string::npos) << answers[1];
  // The name typed in the second step, which shows that it was kept through the five steps after
  // it.
  EXPECT_EQ(answers[4], "You're ready, Cara Holm.");
  EXPECT_EQ(answers[5], "1");
  // Counts the step lists on the page: the password form stands alone, without the list of the
  // seven steps.
  EXPECT_EQ(answers[6], 0);
  // Saving sets the flag to 0 and does not remove it; a removed key would have come back as null.
  EXPECT_EQ(answers[7], "0");
  std::vector<nlohmann::json> puts;
  int password_changes = 0;
  // The fake's log holds all that the page sent, so the two kinds of request this test cares about
  // are picked out by method and target. The profile changes keep their order.
  for (const auto& r : team.requests()) {
    if (r.method == "PUT" && r.target == "/v1/profiles/me") puts.push_back(nlohmann::json::parse(r.body));
    if (r.method == "POST" && r.target == "/v1/me/password") ++password_changes;
  }
  // Each step sends only its own fields, and the photo step, passed with Next alone, sends none.
  // The portfolio address was typed as cara.example and arrives with the https scheme and a
  // closing slash. Comparing the whole list also fails on a change that is sent twice.
  EXPECT_EQ(puts, (std::vector<nlohmann::json>{{{"displayName", "Cara Holm"}, {"title", "Rigger"}},
                                               {{"interests", {"Rigging"}}},
                                               {{"desiredToLearn", {"Houdini"}}},
                                               {{"portfolioUrl", "https://cara.example/"}}}));
  EXPECT_EQ(password_changes, 1);
  for (const char* png : {"window-first-run-1.png", "window-first-run-2.png", "window-first-run-7.png",
                          "window-first-run-all-set.png", "window-first-run-password.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

// The switch is caught halfway: the cloud's answer is held until the splash has been read and its
// picture taken, then released so that the page can load the other company. Windows and stored
// layouts are compared before and after.
TEST(WindowCompany, CompanySwitchClosesChipWindowsInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-switch-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  CloudPlay cloud;
  cloud.with_acme = true;
  // Lumen's setup is done.
  (void)cloud.setup.call("complete_setup", {{"p_org", kLumen}}, kUser);

  // The access rules need the app's own context, which is handed to this callback, so they are set
  // here and not right after the shell is made. The extra window is created here as well, so that
  // it is open before the switch.
  const window_steps::Options options = {
      .setup = [&](const ui::AppContext& ctx) {
        shell.set_access(std::make_shared<const ShellAccess>(ShellAccess{
            ctx.access, ctx.manifests, {ctx.config.product_name, ctx.config.version, ctx.config.identifier}}));
        // A chip window of the company being left.
        WindowSpec chip;
        // The checks know the window by this label. Its content is a page of the app itself, since
        // the test needs only an open window with a chip window's name and no installed chip.
        chip.label = "pluginwin-tally";
        chip.title = "Tally";
        chip.url = scheme_url(kAppScheme, "genie.html");
        chip.width = 400;
        chip.height = 300;
        // A failure is recorded with its reason and the run goes on. The hub step's list of
        // windows would then lack the label too.
        if (auto w = shell.create_window(chip); !w) ADD_FAILURE() << "chip window: " << w.error().text;
      },
  };
  // An expression without return or semicolon, because it is used once after a return and once as
  // the value of an object's field.
  const std::string windows = "await window.__NOVRA_IPC__.invoke('plugin:window|get_all_windows', {})";
  // Runs when the splash step is finished. The page reloads by itself once the cloud has answered,
  // so that step turns its own reload off and the run continues when the main window has loaded.
  auto let_switch_through = [&](const nlohmann::json&, std::function<void()> done) {
    // Registered before the answer is sent, because the answer is what sets off the reload and a
    // fast load could otherwise finish unnoticed. done is captured by value, since the callback
    // runs after this function has returned.
    shell.on_load_finished("main", [done](const std::string&) { done(); });
    // An empty held means the click never led to a set_active_org for Acme, which is reported as a
    // failure instead of using a null pointer.
    if (cloud.held) cloud.held->ok_json("null");
    else ADD_FAILURE() << "the page did not ask the cloud to switch";
  };
  // Two Home layouts are stored at the start, one for this user and one under someone-else. The
  // last step lists all keys with that prefix, so it shows whether the switch cleared both.
  const std::vector<Step> steps = {
      {"first load", false, kDark + "localStorage.setItem('novra.cloud.org." + kUser + "', '" + kLumen + "');"
                                    "localStorage.setItem('novra.home.layout." + kUser + "', '{\"widgets\":[]}');"
                                    "localStorage.setItem('novra.home.layout.someone-else', 'null'); return {};", ""},
      {"hub", false, helpers() + R"JS(
        await waitFor(() => document.querySelector('#hub-title')?.textContent === 'Lumen');
        await sleep(300);
        return )JS" + windows + ";", "window-switch-before.png", false},
      {"switch", false, helpers() + R"JS(
        document.querySelector('button[aria-label="Profile and company"]').click();
        await waitFor(() => [...document.querySelectorAll('[role="menuitem"]')].some((m) => m.textContent.includes('Acme Studio')));
        [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.includes('Acme Studio')).click();
        await waitFor(() => document.querySelector('.company-switch'));
        await sleep(300);
        return document.querySelector('.company-switch-text').textContent;)JS", "window-company-switch.png", false,
       let_switch_through},
      {"after", false, helpers() + R"JS(
        await waitFor(() => document.querySelector('#hub-title')?.textContent === 'Acme Studio');
        await sleep(300);
        return { windows: )JS" + windows + R"JS(,
                 layouts: Object.keys(localStorage).filter((k) => k.startsWith('novra.home.layout.')),
                 footer: document.querySelector('.hub-footer').textContent };)JS", "window-company-switched.png"},
  };
  std::vector<std::string> failures;
  const Answers answers = run_steps(shell, steps, [&](IpcRequest& req) { return cloud.answer(req); }, failures, options);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  // Turns a list of windows into sorted names, so the checks do not depend on the order in which
  // the shell lists them. The list is taken by value.
  auto labels = [](nlohmann::json list) {
    std::vector<std::string> out;
    // Accepts both forms an entry can have: the string main and an object whose label is main give
    // the same name. An object without a label gives an empty string, which then shows up in the
    // comparison.
    for (const auto& l : list) out.push_back(l.is_string() ? l.get<std::string>() : l.value("label", ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(labels(answers[1]), (std::vector<std::string>{"main", "pluginwin-tally"}));
  // Read while the cloud's answer is still held, so the splash is there before the switch has gone
  // through.
  EXPECT_EQ(answers[2], "Opening Acme Studio…");
  // The chip window belonged to the company being left and must be gone, while the main window
  // stays and shows the new one.
  EXPECT_EQ(labels(answers[3]["windows"]), (std::vector<std::string>{"main"}));
  // An empty array means the layout stored under someone-else went too, and not only the signed-in
  // user's.
  EXPECT_EQ(answers[3]["layouts"], nlohmann::json::array());
  EXPECT_EQ(answers[3]["footer"], "Acme Studio");
  for (const char* png : {"window-switch-before.png", "window-company-switch.png", "window-company-switched.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
