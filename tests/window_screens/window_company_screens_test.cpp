// The company side of the hub in the real WebKitGTK window under Xvfb: the
// Chips view (category filter, sort, arrow keys, a tile waiting for the
// server, the one-time question before a giga chip) with three chips whose
// modules come from the chip scheme, a pinned entry opening its chip at the
// entry's route, and Profile submitting a form, against the fake team
// server; then, with a cloud company, Home's Getting started through its
// setup states and Help & support's company requests answered. The
// program's commands (the cloud's database calls among them) are played by
// the handler below. One shell per process: the chip scheme is this test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_steps::Answers;
using window_steps::artifacts;
using window_steps::is_png;
using window_steps::page_helpers;
using window_steps::run_steps;
using window_steps::Step;

// A chip that shows the route it was last opened at, and tells it through
// its own data call: its page runs in a frame the main page cannot look into.
json write_chip(const fs::path& root, const std::string& id, const std::string& label, json tile, json entries) {
  const fs::path dir = root / id / "1.0.0";
  fs::create_directories(dir);
  // tile came in by value, so the label goes into this function's own copy. The manifest carries
  // the same label twice, at its top and inside the tile.
  tile["label"] = label;
  json manifest = {{"schemaVersion", 1}, {"id", id}, {"label", label}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
                   {"entry", {{"ui", "ui.js"}}}, {"surfaces", {{"tile", tile}, {"entries", entries}}}};
  // The page's route starts empty and its second effect skips an empty one, so a chip puts nothing
  // until onOpenRoute hands it a route. Atlas opened at section/maps then puts that route into its
  // collection seen, under the id route, and the test's handler picks it up. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement, before the window
  // can ask for it.
  std::ofstream(dir / "ui.js") << "const SDK = globalThis.NovraSDK;\n"
                                  "const React = SDK.react;\n"
                                  "const { jsx } = SDK.reactJsxRuntime;\n"
                                  "function Detail({ chipId }) {\n"
                                  "  const [route, setRoute] = React.useState('');\n"
                                  "  React.useEffect(() => SDK.caps.notify.onOpenRoute(chipId, setRoute), [chipId]);\n"
                                  "  React.useEffect(() => { if (route) void SDK.caps.data.put(chipId, { collection: 'seen', id: 'route', body: { route } }); }, [route]);\n"
                                  "  return jsx('p', { id: '" + id + "-route', children: 'Route: ' + route });\n"
                                  "}\n"
                                  "export default { Detail };\n";
  // One entry of the installed list. The handler gives the page the array of these objects, so the
  // page learns of a chip's tile, entries and script address from here and not by reading the
  // folder.
  return {{"id", id}, {"version", "1.0.0"}, {"status", "ok"}, {"sideload", false}, {"manifest", manifest},
          {"uiUrl", "novra-plugin://localhost/" + id + "/1.0.0/ui.js"}};
}

// What the cloud's database functions answer while the page has a cloud
// company: the setup moves through its states as the test says.
struct CloudDesk {
  std::mutex mutex;  // guards everything below
  // Stays false while the steps use the team server, and is set by the profile step's follow-up,
  // so that the page loaded after it finds a cloud session.
  bool signed_in = false;
  // Phase 0 has no saved steps; 1 has welcome saved and company skipped, with setup unfinished; 2
  // is finished with company still marked skipped; 3 is finished with nothing skipped and an
  // unverified domain. Home is expected to show these as setup, resume, review and verify, in that
  // order.
  int setup_phase = 0;
  // Both requests start as pending, and a decision rewrites its row in place, so a later
  // company_requests call returns the new status. Only r-1 has a detail, so the list is also drawn
  // for a request without one.
  json requests = json::array({
      {{"id", "r-1"}, {"title", "Export every project file"}, {"detail", "For the yearly archive."}, {"requested_by", "u-bo"},
       {"status", "pending"}, {"created_at", "2026-12-01T09:00:00Z"}},
      {{"id", "r-2"}, {"title", "Delete the old vault"}, {"requested_by", "u-cy"}, {"status", "pending"},
       {"created_at", "2026-12-02T09:00:00Z"}}});
  // The arguments of each decision call in order of arrival, read by the test after the steps have
  // run.
  json decided = json::array();

  // The caller must already hold mutex, as rpc does. A std::mutex cannot be locked twice by one
  // thread, so this method must not lock it again.
  json setup() const {
    const json all = {"welcome", "company", "about", "teams", "chips", "domain", "details", "invite"};
    json steps = json::array();
    if (setup_phase == 1) steps = {{{"step", "welcome"}}, {{"step", "company"}, {"skipped", true}}};
    // Phases 2 and 3 both list all eight steps. The skipped flag is true for company in phase 2
    // alone, which is the single difference in the steps between the review and the verify state.
    if (setup_phase >= 2)
      for (const auto& s : all) steps.push_back({{"step", s}, {"skipped", s == "company" && setup_phase == 2}});
    json answer = {{"completed", setup_phase >= 2}, {"steps", steps}, {"domain", nullptr}};
    // In the other phases domain stays null. Here it is present but not verified, which is what
    // the Verify action on Home needs.
    if (setup_phase == 3) answer["domain"] = {{"domain", "acme.test"}, {"verified", false}};
    return answer;
  }

  // The answer of one cloud_rpc call; none for a request it does not know.
  std::optional<json> rpc(const std::string& name, const json& args) {
    // Held for the whole call, through setup() and the changes to requests and decided. The steps'
    // follow-ups take the same mutex when they move the phase or sign in.
    std::lock_guard lock(mutex);
    if (name == "my_companies")
      return json::array({{{"org_id", "org-acme"}, {"name", "Acme Studio"}, {"role", "owner"}, {"setup_completed", true}}});
    // A null json is still an answer: the optional holds a value, and the handler sends the text
    // null. That differs from std::nullopt, for which the handler sends nothing.
    if (name == "set_active_org") return json();
    if (name == "get_setup") return setup();
    // The due date echoes the start of the range the page asked for, so the filing lies inside
    // that range on whatever day the test runs. The setup steps wait for this filing's title
    // before they read Home.
    if (name == "compliance_calendar")
      return json::array({{{"due_date", args.value("p_from", "")}, {"title", "VAT return"}, {"authority", "Revenue"}}});
    if (name == "company_requests") return requests;
    if (name == "company_request_decide") {
      // Recorded before the id is looked up, so even a decision on an unknown request would count
      // in the test's check that exactly one was made.
      decided.push_back(args);
      for (auto& r : requests)
        if (r["id"] == args.value("p_id", "")) {
          // Only the word approve approves; a different or missing decision declines. The comment
          // becomes null when the page sends none, and the caller gets a copy of the changed row.
          r["status"] = args.value("p_decision", "") == "approve" ? "approved" : "declined";
          r["comment"] = args.value("p_comment", json());
          return r;
        }
      // No request has this id, so there is no answer and the handler reports the command as not
      // handled.
      return std::nullopt;
    }
    // The HR widgets' chip data and the rest: nothing stored yet.
    return json::array();
  }
};

// One window runs through twelve steps whose scripts build on each other. Answers 0 to 6 come from
// the team-server session, 7 to 10 from Home in its four setup states, and 11 from the company
// requests. A step added in the middle shifts the indexes that the checks below use.
TEST(WindowScreens, CompanyScreensInTheRealWindow) {
  // A machine without Xvfb skips the test, but an Xvfb that is there and does not start fails it.
  // The display is declared before the shell and so is destroyed after it, which keeps it alive
  // for as long as the window exists.
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  team.add_account("boss", "pw-boss", "admin");
  // The catalog names only drift, which is not among the chips written below. The Chips view
  // therefore has something that waits for the server beside its three installed tiles.
  team.set_catalog(json{{"revision", 1}, {"modules", json::array({
      {{"id", "drift"}, {"enabled", true}, {"available", true}, {"latestVersion", "1.0.0"}, {"sha256", std::string(64, 'a')}}})}}.dump());
  const auto data = platform::make_private_temp_dir("window-company-").value();
  const fs::path chips = data / "chips";
  // The three tiles are chosen to tell the checks apart. Their order values give colossus, atlas,
  // beacon, while their names sort as atlas, beacon, colossus. Company holds a single chip, so the
  // filter leaves one tile; only colossus is giga, and only atlas has an entry to pin.
  const json installed = json::array({
      write_chip(chips, "colossus", "Colossus", {{"category", "Company"}, {"tier", "giga"}, {"order", 1}}, json::array()),
      write_chip(chips, "atlas", "Atlas", {{"category", "Creative"}, {"tier", "std"}, {"order", 2}},
                 json::array({{{"id", "maps"}, {"label", "Maps"}, {"route", "section/maps"}}})),
      write_chip(chips, "beacon", "Beacon", {{"category", "Creative"}, {"tier", "mega"}, {"order", 3}}, json::array())});
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // The handler and the follow-ups hold cloud and seen_routes by reference, so these are declared
  // in the test's own scope and live until the steps are over.
  CloudDesk cloud;
  std::vector<std::string> served;
  json seen_routes = json::array();  // each chip's frame reports its route as its own data call
  // Returns true once the request has been answered, and false for a command it does not play. In
  // each return the comma sends the answer first and then yields true.
  auto answer = [&](IpcRequest& req) {
    // A command that exists for this test alone: the main page calls it to read the routes the
    // chip frames have reported.
    if (req.command == "test_seen_routes") return req.responder.ok_json(seen_routes.dump()), true;
    // A put from a chip's frame is recorded only if the pluginId in its body is the chip named in
    // the header, so one chip cannot report a route for another. The frame gets null back in
    // either case.
    if (auto chip = req.header("x-novra-chip-frame"); chip && req.command == "caps_data_put") {
      const auto* body = std::get_if<JsonBody>(&req.body);
      // Parsing without exceptions turns a missing or broken body into a discarded value. That
      // value is no object, so nothing is recorded for it.
      json put = json::parse(body ? body->text : "", nullptr, false);
      if (put.is_object() && put.value("pluginId", "") == *chip && put.contains("body"))
        seen_routes.push_back({{"chip", std::string(*chip)}, {"route", put["body"].value("route", "")}});
      return req.responder.ok_json("null"), true;
    }
    if (req.command == "cloud_session") {
      std::lock_guard lock(cloud.mutex);
      return req.responder.ok_json(cloud.signed_in ? R"({"signedIn":true,"email":"olga@acme.test","userId":"u-olga"})"
                                                   : R"({"signedIn":false})"), true;
    }
    if (req.command == "cloud_rpc") {
      const auto* body = std::get_if<JsonBody>(&req.body);
      json call = json::parse(body ? body->text : "", nullptr, false);
      if (call.is_discarded()) return false;
      auto a = cloud.rpc(call.value("name", ""), call.value("args", json::object()));
      // Covers a decision on an unknown request, the one case in which rpc has no answer.
      if (!a) return false;
      return req.responder.ok_json(a->dump()), true;
    }
    // A JSON string, quotes included. It equals the engineApiRange in the chips' manifests, so the
    // two have to be raised together.
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    if (req.command == "plugins_list_installed" || req.command == "get_plugins_state") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "set_active_modules") return req.responder.ok_json(R"({"active":[],"source":"server"})"), true;
    if (req.command == "get_settings") return req.responder.ok_json(R"({"launchAtLogin":false})"), true;
    return false;
  };

  // The admin's token is used only in the seeding request. The page itself runs as ana with the
  // token from team.token().
  const std::string boss = team.member_session("boss");
  // Both questions are required, which is why the profile step fills in the text and picks a
  // rating before it presses Submit. That step later finds this batch as the first request under
  // the page's own token.
  const std::string seed = "await fetch('" + team.base_url() + "/v1/perf/batches', {method: 'POST', headers: "
      "{'Content-Type': 'application/json', Authorization: 'Bearer " + boss + "'}, body: JSON.stringify({title: 'Quarterly check-in', "
      "assignees: ['studio-user-1'], questions: [{id: 'went-well', label: 'What went well?', required: true}, "
      "{id: 'score', label: 'How was the quarter?', type: 'rating', required: true}]})});";
  // The pin is written as chip id, hash and entry id, so atlas#maps is the entry that write_chip
  // received for atlas. The sign-in time is taken from the page's clock when the script runs.
  const std::string signed_in =
      "localStorage.setItem('novra.metro.theme', 'dark');"
      "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
      "localStorage.setItem('novra.server.token', '" + team.token() + "');"
      "localStorage.setItem('novra.server.user', 'ana');"
      "localStorage.setItem('novra.server.role', 'member');"
      "localStorage.setItem('novra.server.keep', '1');"
      "localStorage.setItem('novra.server.lastAuth', String(Date.now()));"
      "localStorage.setItem('novra.onboarded.ana', '1');"
      "localStorage.setItem('novra.sidebar.pins', '[\"atlas#maps\"]');"
      "localStorage.setItem('novra.sidebar.pinsReset', '2026-11-08');"
      "localStorage.setItem('novra.cloud.moveFromStudio', '{\"at\":0,\"email\":null}');";
  // Only tiles with a chip id count. The one waiting for the server is found by its own class, so
  // three is the full number for the installed chips.
  const std::string tiles = "const tiles = () => [...document.querySelectorAll('#chip-tiles .chip-tile[data-chip-id]')].map((e) => e.dataset.chipId);";
  // The menu's items appear only after the click, hence the wait before one is picked by its exact
  // label. The pause afterwards lets the tiles be drawn in the new order before a step reads them.
  const std::string menu_pick = "const pick = async (label) => { document.querySelector('.chips-sort').click();"
      "await waitFor(() => [...document.querySelectorAll('[role=\"menuitemradio\"]')].some((e) => e.textContent === label));"
      "[...document.querySelectorAll('[role=\"menuitemradio\"]')].find((e) => e.textContent === label).click();"
      "await new Promise((r) => setTimeout(r, 200)); };";
  // Builds one Home step, using the picture's file name as the step's name too. It waits for the
  // setup widget and the filing, so both cloud answers have been drawn before the state is read
  // and the picture taken.
  const auto setup_state = [](const char* png) {
    return Step{png, false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.company-setup-widget') && document.querySelector('[data-widget="filings"] .filing-title'));
        await new Promise((r) => setTimeout(r, 300));
        return { state: document.querySelector('.company-setup-widget').dataset.setupState,
                 action: document.querySelector('[data-setup-action]').textContent };)JS", png};
  };
  // The phase goes up before done() lets the run continue, so the next page load sees the new
  // state. The lock ends with the inner block, because requests that follow done() take the same
  // mutex in the handler.
  auto next_phase = [&](const json&, std::function<void()> done) {
    {
      std::lock_guard lock(cloud.mutex);
      ++cloud.setup_phase;
    }
    done();
  };

  // Each script starts from the page the previous one left: the sort step, for instance, first
  // clears the Company filter, and the step after the giga question presses Open in the dialog
  // that is still showing.
  std::vector<Step> steps = {
      {"first load", false, signed_in + seed + " return {};", ""},
      {"chips view", false, page_helpers() + tiles + R"JS(
        await waitFor(() => document.querySelector('.sidebar [data-view="tools"]'));
        document.querySelector('.sidebar [data-view="tools"]').click();
        await waitFor(() => tiles().length === 3 && document.querySelector('.chip-pending'));
        await new Promise((r) => setTimeout(r, 400));
        return { tiles: tiles(), label: document.querySelector('.chip-tile[data-chip-id="atlas"] .chip-tile-name').textContent,
                 pending: document.querySelector('.chip-pending').textContent };)JS",
       "window-company-chips.png", false},
      {"filter", false, page_helpers() + tiles + R"JS(
        document.querySelector('.chip-category[data-category="Company"]').click();
        await waitFor(() => tiles().length === 1);
        await new Promise((r) => setTimeout(r, 300));
        return { tiles: tiles() };)JS",
       "window-company-chips-filtered.png", false},
      {"sort and arrows", false, page_helpers() + tiles + menu_pick + R"JS(
        document.querySelector('.chip-category[data-category="all"]').click();
        await waitFor(() => tiles().length === 3);
        await pick('Name');
        const byName = tiles();
        await pick('Suggested');
        const first = document.querySelector('.chip-tile[data-chip-id="colossus"]');
        first.focus();
        first.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        const right = document.activeElement?.dataset.chipId;
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
        return { byName, right, end: document.activeElement?.dataset.chipId };)JS",
       "", false},
      {"giga question", false, page_helpers() + R"JS(
        document.querySelector('.chip-tile[data-chip-id="colossus"]').click();
        await waitFor(() => document.querySelector('[role="alertdialog"]'));
        await new Promise((r) => setTimeout(r, 300));
        return { title: document.querySelector('[role="alertdialog"] h2, [role="alertdialog"] [slot="title"]')?.textContent ?? null };)JS",
       "window-company-giga.png", false},
      {"giga opened, then once only; a pinned entry", false, page_helpers() + R"JS(
        [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === 'Open').click();
        const shown = (id) => document.querySelector(`iframe[data-chip-frame="${id}"][data-shown="true"]`);
        const routeOf = async (id) => {
          const calls = await window.__NOVRA_IPC__.invoke('test_seen_routes');
          return calls.filter((c) => c.chip === id).map((c) => c.route).pop() ?? null;
        };
        await waitFor(() => shown('colossus'));
        const ack = localStorage.getItem('novra.giga.ack.colossus');
        const popOut = !!document.querySelector('[data-pop-out="colossus"]');
        document.querySelector('.sidebar [data-view="tools"]').click();
        await waitFor(() => document.querySelector('.chip-tile[data-chip-id="colossus"]'));
        document.querySelector('.chip-tile[data-chip-id="colossus"]').click();
        await waitFor(() => shown('colossus'));
        const askedAgain = document.querySelectorAll('[role="alertdialog"]').length;
        const pin = document.querySelector('.sidebar [data-pin="atlas#maps"]');
        const pinLabel = pin.querySelector('.nav-label').textContent;
        pin.click();
        let route = null;
        for (let i = 0; i < 150 && route !== 'section/maps'; i++) {
          route = await routeOf('atlas');
          if (route !== 'section/maps') await new Promise((r) => setTimeout(r, 100));
        }
        await waitFor(() => shown('atlas'));
        return { ack, popOut, askedAgain, pinLabel, route: route === null ? null : 'Route: ' + route };)JS",
       "window-company-pinned-entry.png", false},
      {"profile form", false, page_helpers() + R"JS(
        document.querySelector('.profile-button').click();
        await waitFor(() => [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent === 'My Profile'));
        [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent === 'My Profile').click();
        await waitFor(() => document.querySelector('.profile-form-card textarea'));
        const card = document.querySelector('.profile-form-card');
        const area = card.querySelector('textarea');
        const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
        setter.call(area, 'We shipped the atlas.');
        area.dispatchEvent(new Event('input', { bubbles: true }));
        [...card.querySelectorAll('.profile-rating-dot')].find((e) => e.textContent === '4').click();
        await new Promise((r) => setTimeout(r, 200));
        [...card.querySelectorAll('button')].find((b) => b.textContent === 'Submit').click();
        await waitFor(() => /Submitted\. Thank you\./.test(card.textContent));
        card.scrollIntoView({ block: 'center' });
        await new Promise((r) => setTimeout(r, 300));
        const r = await fetch(localStorage.getItem('novra.server.url') + '/v1/perf/requests',
          { headers: { Authorization: 'Bearer ' + localStorage.getItem('novra.server.token') } });
        const form = (await r.json())[0];
        // The next page has the cloud company and no team-server session.
        for (const k of Object.keys(localStorage)) if (k.startsWith('novra.server.')) localStorage.removeItem(k);
        localStorage.setItem('novra.cloud.org.u-olga', 'org-acme');
        return { status: form.status, answers: form.answers };)JS",
       "window-company-profile-form.png", true,
       [&](const json&, std::function<void()> done) {
         {
           std::lock_guard lock(cloud.mutex);
           // By now the step's script has removed the team-server keys and chosen org-acme for
           // u-olga, the user id that cloud_session reports. Signing in before done() makes the
           // reloaded page start with that company.
           cloud.signed_in = true;
         }
         done();
       }},
  };
  for (const char* png : {"window-company-home-setup.png", "window-company-home-resume.png", "window-company-home-review.png"}) {
    steps.push_back(setup_state(png));
    // The phase moves after the step has read its state: setup is seen in phase 0, resume in 1 and
    // review in 2. The third move leaves phase 3 for the verify step.
    steps.back().then = next_phase;
  }
  steps.push_back(setup_state("window-company-home-verify.png"));
  // The company requests step carries on in this same page, so no reload may come between them.
  steps.back().reload = false;
  // The ids are listed before the approval, so the answer shows both pending requests. The script
  // then waits until the row itself says approved, which means the decision went to CloudDesk and
  // its answer came back.
  steps.push_back({"company requests", false, page_helpers() + R"JS(
        document.querySelector('.sidebar [data-view="support"]').click();
        await waitFor(() => [...document.querySelectorAll('[role="tab"]')].some((e) => e.textContent === 'Company requests'));
        [...document.querySelectorAll('[role="tab"]')].find((e) => e.textContent === 'Company requests').click();
        await waitFor(() => document.querySelector('.company-request[data-request="r-1"] button'));
        const listed = [...document.querySelectorAll('.company-request')].map((e) => e.dataset.request);
        [...document.querySelectorAll('.company-request[data-request="r-1"] button')].find((b) => b.textContent === 'Approve').click();
        await waitFor(() => document.querySelector('.company-request[data-request="r-1"][data-status="approved"]'));
        await new Promise((r) => setTimeout(r, 300));
        return { listed };)JS",
                   "window-company-requests.png"});

  std::vector<std::string> failures;
  // Registered before the steps run, since the page loads the chips' scripts during them. The
  // prefix given here is the one write_chip puts at the front of uiUrl.
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    window_steps::serve_folder(chips, "novra-plugin://localhost/", req, r, served);
  });
  const Answers answers = run_steps(shell, steps, answer, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // The checks below index up to 11, and reading past the end of a const json array is undefined,
  // so a short run has to stop here. The failures are printed first to show which step went wrong.
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  EXPECT_EQ(answers[1]["tiles"], (json{"colossus", "atlas", "beacon"})) << answers;
  EXPECT_EQ(answers[1]["label"], "Atlas");
  EXPECT_NE(answers[1]["pending"].get<std::string>().find("Waiting for server…"), std::string::npos) << answers[1];
  // Braces around one string make a json array with one element, which matches the list the script
  // returns.
  EXPECT_EQ(answers[2]["tiles"], (json{"colossus"}));
  EXPECT_EQ(answers[3]["byName"], (json{"atlas", "beacon", "colossus"}));
  // From colossus the right arrow moves the focus to atlas, the next tile in suggested order, and
  // End moves it to beacon, the last one.
  EXPECT_EQ(answers[3]["right"], "atlas");
  EXPECT_EQ(answers[3]["end"], "beacon");
  EXPECT_EQ(answers[4]["title"], "Open Colossus?");
  EXPECT_EQ(answers[5]["ack"], "1");
  EXPECT_EQ(answers[5]["popOut"], true);
  // The count is taken after colossus has been opened a second time. With the acknowledgement
  // stored, no question may appear again.
  EXPECT_EQ(answers[5]["askedAgain"], 0);
  EXPECT_EQ(answers[5]["pinLabel"], "Maps");
  // The script adds the word Route itself. The rest comes from the frame's own put, for which it
  // asks up to 150 times with pauses of 100 ms, about 15 seconds.
  EXPECT_EQ(answers[5]["route"], "Route: section/maps");
  EXPECT_EQ(answers[6]["status"], "submitted");
  // Answers are keyed by question id, and the rating arrives as the number 4 although the script
  // picked the dot by its text.
  EXPECT_EQ(answers[6]["answers"], (json{{"went-well", "We shipped the atlas."}, {"score", 4}}));
  const json states[] = {{{"state", "setup"}, {"action", "Set up"}}, {{"state", "resume"}, {"action", "Resume setup"}},
                         {{"state", "review"}, {"action", "Review setup"}}, {{"state", "verify"}, {"action", "Verify"}}};
  // The states follow setup_phase 0 to 3, and the first of these steps is answer 7. A failed
  // comparison prints the phase.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(answers[7 + i], states[i]) << i;
  EXPECT_EQ(answers[11]["listed"], (json{"r-1", "r-2"}));
  {
    std::lock_guard lock(cloud.mutex);
    // One press of Approve must lead to one decision, for the company the page has open.
    ASSERT_EQ(cloud.decided.size(), 1u);
    EXPECT_EQ(cloud.decided[0]["p_decision"], "approve");
    EXPECT_EQ(cloud.decided[0]["p_org"], "org-acme");
  }
  for (const char* png : {"window-company-chips.png", "window-company-giga.png", "window-company-pinned-entry.png",
                          "window-company-profile-form.png", "window-company-home-setup.png", "window-company-home-verify.png",
                          "window-company-requests.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  // The chips' folder lies inside data, so this removes the written chips as well.
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
