// The Settings cards that reach the team server and the program, and Home's
// HR widgets, in the real WebKitGTK window under Xvfb against the fake team
// server, each written as a PNG under the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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

// A page signed in to `team` as ana, in the dark theme.
std::string signed_in(const novra::testing::FakeTeamServer& team) {
  // The result is a run of complete statements with no return, so a caller can append more script
  // and must add the return itself. The URL and token are pasted between single quotes and must
  // not contain one. lastAuth is computed when the script runs, so the session looks fresh however
  // long the test took to get there.
  return "localStorage.setItem('novra.metro.theme', 'dark');"
         "localStorage.setItem('novra.server.url', '" + team.base_url() + "');"
         "localStorage.setItem('novra.server.token', '" + team.token() + "');"
         "localStorage.setItem('novra.server.user', 'ana');"
         "localStorage.setItem('novra.server.role', 'member');"
         "localStorage.setItem('novra.server.keep', '1');"
         "localStorage.setItem('novra.server.lastAuth', String(Date.now()));"
         "localStorage.setItem('novra.onboarded.ana', '1');"
         "localStorage.setItem('novra.sideload.enabled', '[\"tally\"]');"
         // This device started before the session came, so it is not a move from a team server.
         "localStorage.setItem('novra.cloud.moveFromStudio', '{\"at\":0,\"email\":null}');";
}

// The commands these screens ask the program for.
bool answer(IpcRequest& req) {
  // True means the command was answered, false leaves it to the caller. The comma operator sends
  // the reply first and then yields true, which keeps each command to a single return statement.
  if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
  // ok_json takes JSON text, so a string reply carries its own quotes inside the raw literal.
  if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
  // One chip loaded and one is corrupt, with no manifest at all. The pairing step relies on this
  // pair: both must be listed as local chips, but only tally may have a switch.
  if (req.command == "plugins_list_installed" || req.command == "get_plugins_state")
    return req.responder.ok_json(R"([{"id":"tally","version":"1.0.0","status":"ok","sideload":true,"manifest":{"name":"Tally"}},
      {"id":"wonky","version":"0.3.1","status":"corrupt","reason":"manifest.json is not valid JSON","sideload":true}])"), true;
  if (req.command == "set_active_modules") return req.responder.ok_json(R"({"active":["tally"],"source":"local"})"), true;
  if (req.command == "get_settings") return req.responder.ok_json(R"({"launchAtLogin":false})"), true;
  if (req.command == "agent_mcp_status") return req.responder.ok_json(R"({"enabled":false,"listening":false,"signedIn":true})"), true;
  // This reply decides what the VPN step reads. The state gives "Connected", the filled fields
  // give the seven summary labels, and the empty dns list gives no label. The peer has a handshake
  // 37 seconds old, with 1843200 bytes (1800 KiB) received and 524288 bytes (512 KiB) sent. A
  // change here needs the matching change in the expected labels.
  if (req.command == "net_status")
    return req.responder.ok_json(R"({"configured":true,"active":false,"enabled":true,"restartRequired":false,
      "summary":{"addresses":["10.8.0.7/32"],"endpoint":"vpn.studio.example:51820","allowedIPs":["10.8.0.0/24"],"dns":[],
                 "serverKeyFingerprint":"Qm9vdHN0","hasPresharedKey":true},
      "status":{"state":"connected","error":null,"peer":{"handshakeAgeSec":37,"rxBytes":1843200,"txBytes":524288}},
      "gatewayRejected":0,"gatewayLastRejectedPid":null})"), true;
  // Reading and refreshing give the same profile, so a refresh changes nothing on screen. The
  // sizes are exact binary ones: 68719476736 bytes is 64 GiB of memory and 17179869184 bytes is 16
  // GiB of video memory.
  if (req.command == "get_device_profile" || req.command == "refresh_device_profile")
    return req.responder.ok_json(R"({"hostname":"ws-07","os":"Debian GNU/Linux 12","cpu":{"name":"AMD Ryzen 9 7950X","coresPhysical":16,"coresLogical":32},"memory":{"totalBytes":68719476736},"gpus":[{"name":"NVIDIA GeForce RTX 4080","vendor":"NVIDIA","vramBytes":17179869184,"driverVersion":"550.54","isReal":true}]})"), true;
  return false;
}

TEST(WindowScreens, SettingsCardsInTheRealWindow) {
  // A machine without Xvfb skips the test, but an Xvfb that is present and does not start is a
  // failure.
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  // Set before the window exists, so the page gets this answer the first time it asks.
  team.set_can_sideload({200, R"({"canSideload":true})"});
  const auto data = platform::make_private_temp_dir("window-cards-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  // The first star opens the result and the second its owning pointer. The shell stays owned by
  // made, which has to live as long as this reference is used.
  GtkShell& shell = **made;

  // Maya is paired before the page opens Settings.
  const std::string pair = "await fetch('" + team.base_url() + "/v1/auth/pair/start', {method: 'POST', headers: "
                           "{'Content-Type': 'application/json', Authorization: 'Bearer " + team.token() + "'}, "
                           "body: JSON.stringify({integration: 'maya'})});";
  // Each click waits for its target, because the settings groups appear only after the view is
  // opened and the cards only after the group is. waitFor proves that the two cards exist, not
  // that they are filled, hence the fixed 400 ms pause. The text ends without a return, which the
  // step using it adds.
  const std::string open_connections = page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.sidebar [data-view="settings"]'));
        document.querySelector('.sidebar [data-view="settings"]').click();
        await waitFor(() => document.querySelector('.settings-group[data-group="connections"]'));
        document.querySelector('.settings-group[data-group="connections"]').click();
        await waitFor(() => document.querySelector('#tool-pairings') && document.querySelector('#local-chips'));
        await new Promise((r) => setTimeout(r, 400));
  )JS";
  // The order matters twice. The VPN and local chips steps do no navigation and need the
  // connections group that the second step opened, and the checks below pick answers by position:
  // 1 is the pairing step, 2 the VPN step. A step inserted earlier shifts those numbers. The first
  // step has an empty picture name, and no picture of it is checked.
  const std::vector<Step> steps = {
      {"first load", false, signed_in(team) + pair + " return {};", ""},
      {"pairing and local chips", false, open_connections + R"JS(
        document.querySelector('#setting-integrations').scrollIntoView();
        return { maya: document.querySelector('[data-tool="maya"]').textContent,
                 chips: [...document.querySelectorAll('#local-chips [data-chip]')].map((e) => e.dataset.chip),
                 switches: document.querySelectorAll('#local-chips [role="switch"]').length };)JS",
       "window-settings-pairing.png", false},
      {"vpn", false, R"JS(
        document.querySelector('#setting-studiovpn').scrollIntoView({ block: 'center' });
        await new Promise((r) => setTimeout(r, 300));
        return { state: document.querySelector('#vpn-state').textContent,
                 summary: [...document.querySelectorAll('#vpn-summary dt')].map((e) => e.textContent) };)JS",
       "window-settings-vpn.png", false},
      {"local chips", false, R"JS(
        document.querySelector('#setting-localchips').scrollIntoView({ block: 'center' });
        await new Promise((r) => setTimeout(r, 300));
        return {};)JS",
       "window-settings-local-chips.png"},
  };
  std::vector<std::string> failures;
  const Answers answers = run_steps(shell, steps, answer, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // This has to stop the test, not just record a failure, because the checks below index into
  // answers.
  ASSERT_EQ(answers.size(), steps.size());
  EXPECT_NE(answers[1]["maya"].get<std::string>().find("maya on test-host"), std::string::npos) << answers[1];
  // With two plain strings the braces build a JSON array, not an object, since neither element is
  // itself a key and value pair. Arrays compare in order, so tally must be listed before wonky.
  EXPECT_EQ(answers[1]["chips"], (nlohmann::json{"tally", "wonky"}));
  EXPECT_EQ(answers[1]["switches"], 1);  // only a chip that loaded can be switched
  EXPECT_EQ(answers[2]["state"], "Connected");
  EXPECT_EQ(answers[2]["summary"], (nlohmann::json{"VPN server", "Server key", "This device", "Company network", "Pre-shared key",
                                                    "Last handshake", "Traffic"}));
  EXPECT_EQ(team.count("PUT", "/v1/profiles/me/device"), 0u);  // About was never opened
  // These names repeat the ones given in the steps, so a renamed picture has to change in both
  // places.
  for (const char* png : {"window-settings-pairing.png", "window-settings-vpn.png", "window-settings-local-chips.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

// Server Update as an admin meets it: a server whose host key is not yet
// confirmed, then its status once it is. The program's answers are the
// deploy commands' own forms (the browser test drives them for real).
bool answer_deploy(IpcRequest& req, bool& trusted) {
  // The deploy commands are matched first and anything else falls through to answer, so this
  // window still gets its session, chips and settings replies.
  if (req.command == "server_deploy_public_key")
    return req.responder.ok_json(R"("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGRhNcNXb+VNbUzqFSbpDzNp+PZntopSNdEUVvjbqVm novra-server-update@ws-07")"), true;
  if (req.command == "server_deploy_targets")
    return req.responder.ok_json(R"([{"id":"srv-1767000000000","label":"Studio server","sshHost":"server.studio.lan","sshPort":22,
      "sshUser":"deploy","serverUrl":"https://server.studio.lan","projectDir":"/srv/novra"}])"), true;
  // Both commands share one reply, and the flag is set before the reply is built. Asking for the
  // host key first gives known false, which brings up the fingerprint to confirm. The trust
  // command then already gets known true in its own reply, and so does any later question about
  // the key.
  if (req.command == "server_deploy_host_key" || req.command == "server_deploy_trust_host") {
    if (req.command == "server_deploy_trust_host") trusted = true;
    return req.responder.ok_json(nlohmann::json{{"host", "server.studio.lan"}, {"keyType", "ssh-ed25519"},
                                                {"fingerprint", "SHA256:Jq3rJ0m9uV2Zb8PpM0yQe1kZl4s7cXhT5vWnYd6aB2E"},
                                                {"known", trusted}}.dump()), true;
  }
  // The tags here feed the last step's checks: tag 1.4 appears in the fact "Yes, set to 1.4", and
  // prevTag 1.3 in the button "Switch back to 1.3".
  if (req.command == "server_deploy_status")
    return req.responder.ok_json(R"({"host":{"compose":true,"project":true,"tag":"1.4","prevTag":"1.3","legacy":[],
      "runningImage":"novra-server:1.4","images":["1.3","1.4"],"backups":["20261229-101500-1.3","20261101-090000-1.2"]},
      "liveTag":"1.4"})"), true;
  return answer(req);
}

TEST(WindowScreens, ServerUpdateInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  const auto data = platform::make_private_temp_dir("window-server-update-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  // Starts false so that the page meets an unconfirmed host. The answering lambda holds it by
  // reference, so one value carries over from step to step.
  bool trusted = false;
  // signed_in stores the role member, and the line appended to it overwrites that with admin, so
  // the order of the two matters. The status step looks for its button on the page the host key
  // step left open. If no button has the text, find gives undefined and the click throws. The
  // helpers are put in front of each script that calls waitFor.
  const std::vector<Step> steps = {
      {"first load", false, signed_in(team) + "localStorage.setItem('novra.server.role', 'admin'); return {};", ""},
      {"host key to confirm", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('.sidebar [data-view="settings"]'));
        document.querySelector('.sidebar [data-view="settings"]').click();
        await waitFor(() => document.querySelector('.settings-group[data-group="studioadmin"]'));
        document.querySelector('.settings-group[data-group="studioadmin"]').click();
        await waitFor(() => document.querySelector('.deploy-fingerprint'));
        await new Promise((r) => setTimeout(r, 300));
        return { fingerprint: document.querySelector('.deploy-fingerprint').textContent };)JS",
       "window-server-update-host-key.png", false},
      {"status", false, page_helpers() + R"JS(
        [...document.querySelectorAll('#setting-serverupdate button')].find((b) => b.textContent.includes('trust this host')).click();
        await waitFor(() => document.querySelector('.deploy-facts'));
        await new Promise((r) => setTimeout(r, 300));
        return { facts: [...document.querySelectorAll('.deploy-fact dd')].map((e) => e.textContent),
                 back: [...document.querySelectorAll('#setting-serverupdate button')].some((b) => b.textContent === 'Switch back to 1.3') };)JS",
       "window-server-update-status.png"},
  };
  std::vector<std::string> failures;
  // The lambda binds the trust flag, as run_steps hands its callback only the request.
  const Answers answers = run_steps(shell, steps, [&trusted](IpcRequest& req) { return answer_deploy(req, trusted); }, failures,
                                    {.width = 1280, .height = 1000});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  // Must equal the fingerprint in answer_deploy character by character, so the page may neither
  // shorten nor reformat it.
  EXPECT_EQ(answers[1]["fingerprint"], "SHA256:Jq3rJ0m9uV2Zb8PpM0yQe1kZl4s7cXhT5vWnYd6aB2E");
  // The facts are read by position, and index 1 is the second value on the card.
  EXPECT_EQ(answers[2]["facts"][1], "Yes, set to 1.4") << answers[2];
  EXPECT_EQ(answers[2]["back"], true) << answers[2];
  for (const char* png : {"window-server-update-host-key.png", "window-server-update-status.png"})
    EXPECT_TRUE(is_png(artifacts() / png)) << png;
  fs::remove_all(data);
}

TEST(WindowScreens, HomeHrWidgetsInTheRealWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  novra::testing::FakeTeamServer team;
  // The same four people are written as employee records by the seed script, with the same
  // usernames, names and teams, so both sources agree on who is who.
  team.set_directory(R"([{"username":"ana","displayName":"Ana Reyes","team":"Art"},{"username":"ben","displayName":"Ben Ode","team":"Code"},
    {"username":"cy","displayName":"Cy Lam","team":"Art"},{"username":"dee","displayName":"Dee Park","team":"Code"}])");
  const auto data = platform::make_private_temp_dir("window-hr-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  // The HR chip's records, written through the team server before Home opens.
  const std::string seed = "const put = (c, id, body) => fetch('" + team.base_url() + "/v1/plugin-data/hr/' + c + '/' + id, "
      "{method: 'PUT', headers: {'Content-Type': 'application/json', Authorization: 'Bearer " + team.token() + "'}, "
      "body: JSON.stringify({body, acl: {mode: 'team'}})});" + R"JS(
    const d = (n) => { const t = new Date(); t.setDate(t.getDate() + n);
      return `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, '0')}-${String(t.getDate()).padStart(2, '0')}`; };
    for (const [u, name, team] of [['ana', 'Ana Reyes', 'Art'], ['ben', 'Ben Ode', 'Code'], ['cy', 'Cy Lam', 'Art'], ['dee', 'Dee Park', 'Code']])
      await put('employees', 'e-' + u, { username: u, name, team });
    await put('leaveRequests', 'l-ben', { username: 'ben', from: d(0), to: d(1), type: 'Annual', status: 'approved' });
    await put('leaveRequests', 'l-ana', { username: 'ana', from: d(20), to: d(22), type: 'Annual', status: 'approved' });
    await put('wfhRequests', 'w-dee', { username: 'dee', date: d(0), status: 'approved' });
    await put('balances', 'b-ana', { username: 'ana', type: 'Annual', total: 25, used: 5, year: new Date().getFullYear() });
    await put('balances', 'b-ana-sick', { username: 'ana', type: 'Sick', total: 10, used: 1, year: new Date().getFullYear() });
    await put('announcements', 'a-move', { title: 'Studio move', body: 'We move to the new floor on Friday.', needsAck: true, postedAt: Date.now() - 86400000 });
    await put('announcements', 'a-pizza', { title: 'Pizza Friday', body: 'In the kitchen at one.', postedAt: Date.now() });
    return {};)JS";
  // The seed runs in the same script as the sign-in and awaits each write, so the requests have
  // all been answered before the home step begins. That step waits for the announcements and
  // who's-in widgets, then pauses 400 ms for their content before reading it.
  const std::vector<Step> steps = {
      {"first load", false, signed_in(team) + seed, ""},
      {"home", false, page_helpers() + R"JS(
        await waitFor(() => document.querySelector('#home-announcements') && document.querySelector('#home-whosin'));
        await new Promise((r) => setTimeout(r, 400));
        return { announcements: [...document.querySelectorAll('#home-announcements [data-announcement]')].map((e) => e.dataset.announcement),
                 away: document.querySelector('#home-whosin [data-status="away"] dd')?.textContent,
                 balances: document.querySelectorAll('#home-balances li').length };)JS",
       "window-home-hr.png"},
  };
  std::vector<std::string> failures;
  const Answers answers = run_steps(shell, steps, answer, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size());
  // a-move was posted a day (86400000 ms) before a-pizza and is the one that needs an
  // acknowledgement. It is expected first, so newest first alone would not pass.
  EXPECT_EQ(answers[1]["announcements"], (nlohmann::json{"a-move", "a-pizza"}));
  // Ben's approved leave runs from today to tomorrow, so it still covers the current day if
  // midnight passes during the run. Ana's leave starts in 20 days and Dee is working from home
  // today, so neither may be listed as away.
  EXPECT_EQ(answers[1]["away"], "Ben Ode");
  // Both balances belong to ana, the signed-in user, and carry the current year: Annual with 5 of
  // 25 used and Sick with 1 of 10 used.
  EXPECT_EQ(answers[1]["balances"], 2);
  EXPECT_TRUE(is_png(artifacts() / "window-home-hr.png"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
