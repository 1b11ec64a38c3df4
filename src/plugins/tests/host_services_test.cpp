/*
 * Checks what a chip can ask of the app: store reads, model calls, events, bus requests and
 * notifications, along with the commands that set the server sessions. Requests enter by three
 * routes: through the chip's own code with host_call, through the command table with call and err,
 * or straight into the services object. They meet in the state the fixture holds, and the tests
 * read the outcome from the event log, the stored session and settings, or the requests a fake
 * team server received. Sending a notification needs a session first, which sign_in sets up.
 */
#include "src/plugins/app_host_services.hpp"
#include "src/plugins/notify.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::plugins::testing {
namespace {

// This is a view, not a copy, so the string must stay alive while the span is in use.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class HostServices : public ChipsFixture {
 protected:
  HostServices() {
    // The gaps in these grants matter as much as the grants: alpha may notify the team but not
    // itself, and beta serves echo and nothing else. The refusal tests below rely on both.
    install_on_disk(installed_root(), "alpha", "1.0.0", {"events", "store:prefs:read", "llm", "notify:team"},
                    {{"notify", {{"scopes", {"team"}}}}});
    install_on_disk(installed_root(), "beta", "1.0.0", {"bus:serve:echo"});
    reload();
    enable({"alpha", "beta"});
  }

  std::string host_call(const std::string& id, const std::string& fn, const std::string& arg) {
    auto chip = chips_find_installed(*runtime_.chips, id);
    EXPECT_TRUE(chip.has_value());
    // The input is the host function's name, a zero byte, then the argument. The zero is added as
    // a char, because a string literal would end at it and add nothing. Failures come back as text
    // starting with "error: ", so a test compares one string either way.
    std::string input = fn + '\0' + arg;
    auto out = runtime_.chips->host->call(*chip, "call", bytes_of(input));
    if (!out) return "error: " + novra::plugins::fmt_plugin_host_error(out.error());
    return std::string(out->begin(), out->end());
  }

  void sign_in(const novra::testing::FakeTeamServer& server) {
    // The address is given with a slash and a space at its end, so every test that signs in also
    // depends on the trimming. Without it the request target checked below would not be exactly
    // /v1/notifications.
    ASSERT_EQ(call("set_server_session", {{"serverUrl", server.base_url() + "/ "}, {"token", server.token()}}), "ok:null");
  }
};

TEST_F(HostServices, StoreReadsAndModelCallsAreRefused) {
  // alpha declares both store:prefs:read and llm, so these refusals come from the services
  // themselves and not from a missing grant.
  EXPECT_EQ(host_call("alpha", "novra_store_read", "prefs"),
            "error: plugin call failed: store kind 'prefs' is not readable by plugins");
  EXPECT_EQ(host_call("alpha", "novra_llm_generate", R"({"prompt":"hi"})"),
            "error: plugin call failed: ai_unavailable: AI provider not configured");
}

TEST_F(HostServices, EmitBeforeSetupDropsThePayload) {
  // A fresh object that was never set up, separate from the one in runtime_. emit has no way to
  // report this and stays silent, while the other two return an error.
  auto services = std::make_shared<AppHostServices>();
  services->emit("alpha", {{"x", 1}});
  EXPECT_TRUE(services->bus_request("alpha", "beta", "echo", 1, std::nullopt).error().text == "engine not ready");
  EXPECT_EQ(services->notify_send("alpha", nlohmann::json::object()).error().text, "engine not ready");
  EXPECT_TRUE(events_.events.empty());
}

// A chip's events reach the main window and the chip's own windows only.
TEST_F(HostServices, ChipEventsGoToTheMainWindowAndTheChipsWindows) {
  {
    std::lock_guard lock(runtime_.chips->windows_of_chips.mutex);
    // beta's window is listed to show that it is left out when alpha emits, and the other way
    // round.
    runtime_.chips->windows_of_chips.value = {{"pluginwin-alpha-chip", "alpha"}, {"pluginwin-beta-chip", "beta"}};
  }
  EXPECT_EQ(host_call("alpha", "novra_emit", R"({"hello":"pages"})"), "");
  auto sent = events_.engine("pluginEvent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].windows, (std::vector<std::string>{"main", "pluginwin-alpha-chip"}));
  EXPECT_EQ(sent[0].payload, (nlohmann::json{{"type", "pluginEvent"}, {"pluginId", "alpha"}, {"payload", {{"hello", "pages"}}}}));

  // The windows are chosen by the receiving chip, beta; the sender appears only as "from". The
  // __novraBus wrapper lets a page tell a bus message from an event its chip emitted.
  runtime_.chips->services->deliver_bus_event("beta", novra::caps::BusMessage{"jobs", "alpha", {{"n", 2}}});
  sent = events_.engine("pluginEvent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].windows, (std::vector<std::string>{"main", "pluginwin-beta-chip"}));
  EXPECT_EQ(sent[1].payload["payload"],
            (nlohmann::json{{"__novraBus", {{"topic", "jobs"}, {"from", "alpha"}, {"payload", {{"n", 2}}}}}}));
}

TEST_F(HostServices, BusRequestServiceFollowsTheCommandsChecks) {
  auto& services = *runtime_.chips->services;
  EXPECT_EQ(services.bus_request("alpha", "nobody", "echo", 1, std::nullopt).error().text, "bus target 'nobody' is not installed / not compatible");
  EXPECT_EQ(services.bus_request("alpha", "beta", "count", 1, std::nullopt).error().text, "bus target 'beta' does not serve 'count'");
  // Key order does not matter in this comparison, as JSON objects are compared by their keys and
  // values.
  EXPECT_EQ(services.bus_request("alpha", "beta", "echo", {{"b", 1}, {"a", 2}}, std::nullopt).value(), (nlohmann::json{{"a", 2}, {"b", 1}}));
  // This replaces the enabled set, so beta is now off although it is still installed and still
  // declares echo.
  enable({"alpha"});
  EXPECT_EQ(services.bus_request("alpha", "beta", "echo", 1, std::nullopt).error().text, "bus target 'beta' is not enabled");
}

TEST(NotifyScope, FollowsTheTrimmedToText) {
  // Absent and blank both mean the chip's own user, and spaces around the text are ignored, so "
  // @team " gives team. Case does count: "@Team" is not the team word and is taken as a named
  // target.
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "self"}, {"", "self"},         {"  ", "self"},        {"@me", "self"},
      {" @team ", "team"},    {"@team", "team"},    {"@Team", "targeted"}, {"ana@studio", "targeted"},
  };
  for (const auto& [to, scope] : cases) EXPECT_EQ(notify_scope(to), scope) << to.value_or("<absent>");
}

TEST_F(HostServices, NotifySendsToTheTeamServerWithTheChipsRealId) {
  novra::testing::FakeTeamServer server;
  auto e = err("caps_notify_send", {{"pluginId", "alpha"}, {"req", {{"to", "@team"}}}});
  EXPECT_EQ(e, (nlohmann::json{{"code", "invalidState"}, {"message", "not signed in to a team server"}, {"retryable", true}}));

  sign_in(server);
  // The forged pluginId must be overwritten with the calling chip's id. The scope is judged on the
  // trimmed text, but `to` is passed on as written, spaces included.
  EXPECT_EQ(call("caps_notify_send", {{"pluginId", "alpha"}, {"req", {{"to", " @team "}, {"pluginId", "forged"}, {"title", "t"}}}}),
            "ok:null");
  auto sent = server.requests();
  // Exactly one request: signing in sent nothing to the server, and neither did the refused call
  // before it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/notifications");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer " + server.token());
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"to", " @team "}, {"pluginId", "alpha"}, {"title", "t"}}));

  // The host function goes the same way.
  EXPECT_EQ(host_call("alpha", "novra_notify_send", R"({"to":"@team"})"), "");
  EXPECT_EQ(server.count("POST", "/v1/notifications"), 2u);
}

TEST_F(HostServices, NotifyRefusalsAndServerFailures) {
  novra::testing::FakeTeamServer server;
  sign_in(server);
  // "@me" has the scope self, which alpha did not declare. Trying again cannot help, so retryable
  // is false, unlike the missing session and the server failure, where it is true.
  auto e = err("caps_notify_send", {{"pluginId", "alpha"}, {"req", {{"to", "@me"}}}});
  EXPECT_EQ(e, (nlohmann::json{{"code", "permissionDenied"}, {"message", "plugin 'alpha' did not declare notify:self"}, {"retryable", false}}));
  e = err("caps_notify_send", {{"pluginId", "ghost"}, {"req", nlohmann::json::object()}});
  EXPECT_EQ(e["code"], "invalidArgument");

  server.set_notify_reply({403, "no notifications for you", "text/plain"});
  e = err("caps_notify_send", {{"pluginId", "alpha"}, {"req", {{"to", "@team"}}}});
  EXPECT_EQ(e, (nlohmann::json{{"code", "internal"}, {"message", "notify send failed (403 Forbidden): no notifications for you"}, {"retryable", true}}));
  // The server would still answer 403 here, so this message shows that the shape of the request is
  // checked before the reply counts.
  EXPECT_EQ(notify_send_request(HttpClients{}, {server.base_url(), server.token()}, "alpha", nlohmann::json::array()).error().text,
            "notify request must be a JSON object");
}

TEST_F(HostServices, ServerSessionIsTrimmedStoredInSettingsAndClearedByABlankToken) {
  int session_changes = 0;
  std::vector<std::string> addresses;
  runtime_.chips->on_team_session_changed = [&] { ++session_changes; };
  runtime_.chips->on_team_server_address = [&](const std::string& a) { addresses.push_back(a); };
  ASSERT_EQ(call("set_server_session", {{"serverUrl", " https://team.example/ "}, {"token", "secret-token-1"}}), "ok:null");
  {
    std::lock_guard lock(state_->server_session->mutex);
    ASSERT_TRUE(state_->server_session->value.has_value());
    EXPECT_EQ(state_->server_session->value->baseUrl, "https://team.example");
    EXPECT_EQ(state_->server_session->value->token, "secret-token-1");
  }
  EXPECT_EQ(state_->shared->settings.value.settings.serverUrl, "https://team.example");
  // A blank token ends the session, but the new address is still saved to the settings.
  ASSERT_EQ(call("set_server_session", {{"serverUrl", "https://other.example"}, {"token", "  "}}), "ok:null");
  EXPECT_FALSE(state_->server_session->value.has_value());
  EXPECT_EQ(state_->shared->settings.value.settings.serverUrl, "https://other.example");
  // A blank address also ends the session, but it does not overwrite the saved address.
  ASSERT_EQ(call("set_server_session", {{"serverUrl", "  "}, {"token", "secret-token-1"}}), "ok:null");
  EXPECT_FALSE(state_->server_session->value.has_value());
  EXPECT_EQ(state_->shared->settings.value.settings.serverUrl, "https://other.example");
  // All three calls count as a session change, even the last one, which found no session to clear.
  // The address callback ran only for the two calls that had an address, and it received the
  // trimmed form.
  EXPECT_EQ(session_changes, 3);
  EXPECT_EQ(addresses, (std::vector<std::string>{"https://team.example", "https://other.example"}));

  // All trailing slashes are removed, not just one.
  ASSERT_EQ(call("set_storage_session", {{"serverUrl", "https://files.example///"}, {"token", "storage-token"}}), "ok:null");
  EXPECT_EQ(state_->storage_session->value->baseUrl, "https://files.example");
  // For the storage session too, a blank address clears what was set, even with a token present.
  ASSERT_EQ(call("set_storage_session", {{"serverUrl", ""}, {"token", "storage-token"}}), "ok:null");
  EXPECT_FALSE(state_->storage_session->value.has_value());
}

}  // namespace
}  // namespace novra::app::plugins::testing
