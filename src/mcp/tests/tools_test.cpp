// The JSON-RPC methods and the eight tools, through the dispatch and, where
// it matters, over HTTP: replies, refusals, the log tool's limits, settings,
// surfaces and the chip actions that travel through the app bridge.
#include "novra-core/build_info.hpp"
#include "testing/file_bytes.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-mcp/app_bridge.hpp"
#include "novra-mcp/rpc_dispatch.hpp"
#include "novra-mcp/tool_catalog.hpp"
#include "src/mcp/tests/mcp_fixture.hpp"

namespace novra::app::mcp {
namespace {

using nlohmann::json;

::novra::plugins::InstalledPlugin chip(std::string id, ::novra::plugins::PluginStatus status,
                                       std::vector<::novra::plugins::McpActionDecl> actions) {
  ::novra::plugins::InstalledPlugin p;
  // The id is moved into the plugin first, so the lines below copy it from there and not from the
  // emptied parameter.
  p.id = std::move(id);
  p.version = "1.2.0";
  p.status = status;
  ::novra::plugins::PluginManifest m;
  m.id = p.id;
  m.version = p.version;
  m.capabilities = ::novra::plugins::CapsDecl{};
  // The exported actions are what opts a chip into agent access; app_listChips and the chip checks
  // work from them.
  m.capabilities->mcpExport = std::move(actions);
  p.manifest = m;
  // The grants that app_listChips reports are given here, in the raw manifest, and not in the
  // parsed one.
  p.manifestJson = json{{"id", p.id}, {"grants", {"bus:pub:x"}}};
  return p;
}

// Gives three chips that differ in one respect each: alpha is usable, beta is sound but not
// enabled, and gamma is enabled but incompatible. A studio session is signed in from the start,
// because every method that expects a reply is refused without one.
class Tools : public testing::McpFixture {
 protected:
  Tools() {
    app_state_->installed->value = {
        chip("alpha", ::novra::plugins::PluginStatus::ok,
             {{"wipe", "Wipe it", true, std::nullopt}, {"peek", "Look", false, std::nullopt}}),
        chip("beta", ::novra::plugins::PluginStatus::ok, {{"go", "Go", false, std::nullopt}}),
        chip("gamma", ::novra::plugins::PluginStatus::incompatible, {{"go", "Go", false, std::nullopt}}),
    };
    // beta is left out of the module list, and that alone makes it read as not enabled.
    app_state_->shared->modules.value.file.modules = {{"alpha", std::nullopt}, {"gamma", std::nullopt}};
    // Keeps a bridge request that nobody answers short. A test that holds a request open on
    // purpose raises this.
    state_->bridge_timeout = std::chrono::milliseconds(300);
    sign_in_studio();
  }

  // For requests that must be answered. A missing reply is recorded as a failure and null is
  // returned, so later lookups do not touch an empty optional.
  json call(const json& request) {
    auto reply = mcp_rpc_dispatch(ctx(), request);
    EXPECT_TRUE(reply) << request.dump();
    return reply.value_or(json());
  }
  // Goes through tools/call, so the session gate and the argument checks run as they would for a
  // client.
  json tool(const std::string& name, const json& args = json::object()) {
    return call({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}});
  }
  // The result text of a tool, parsed when it succeeded.
  json tool_value(const std::string& name, const json& args = json::object()) {
    // A failing tool still yields a JSON-RPC result, with isError set and the message as text. An
    // error object at the top level is kept for calls that never reached a tool.
    json r = tool(name, args)["result"];
    EXPECT_EQ(r["isError"], false) << r.dump();
    return json::parse(r["content"][0]["text"].get<std::string>());
  }
  std::string tool_error(const std::string& name, const json& args = json::object()) {
    json r = tool(name, args)["result"];
    EXPECT_EQ(r["isError"], true) << r.dump();
    return r["content"][0]["text"].get<std::string>();
  }
  // Answers the next bridge request, as the web interface would.
  std::thread answer_bridge(json reply_args, json* seen) {
    // A tool call blocks until its reply arrives, so the answer has to come from a second thread.
    // It polls for at least a second, longer than the 300 ms bridge timeout, and gives up quietly
    // if no request appears. The caller must join the thread before it reads seen.
    return std::thread([this, reply_args, seen]() mutable {
      for (int i = 0; i < 500; ++i) {
        // Taking events also empties the sink, so whatever else was recorded up to this point is
        // lost to the test.
        for (auto& [name, payload] : sink_.taken()) {
          json e = json::parse(payload);
          if (e["type"] != "appBridgeRequest") continue;
          *seen = e;
          // The reply is matched to its waiting call by this id, which is new for each request and
          // so must be copied from the event.
          reply_args["requestId"] = e["requestId"];
          run("app_bridge_reply", reply_args);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
};

// A message without an id is a notification and gets no reply. The unchanged request count shows
// that the session gate is not consulted for it either.
TEST_F(Tools, NotificationsGetNothingAndAskNobody) {
  const std::size_t asked = team_.count("GET", "/v1/me");
  EXPECT_FALSE(mcp_rpc_dispatch(ctx(), {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
  EXPECT_EQ(team_.count("GET", "/v1/me"), asked);
}

// Replies are compared as exact text, so key order counts too. The cases show that an id keeps its
// type, that the request's jsonrpc value is not checked, that a missing or non-string method reads
// as an empty name, and that names are case-sensitive.
TEST_F(Tools, MethodsAndIds) {
  struct Case {
    json request;
    std::string reply;
  } cases[] = {
      {{{"id", "s"}, {"method", "ping"}}, R"({"id":"s","jsonrpc":"2.0","result":{}})"},
      {{{"id", 7}, {"method", "ping"}, {"jsonrpc", "1.0"}}, R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {{{"id", 1}}, R"({"error":{"code":-32601,"message":"Method not found: "},"id":1,"jsonrpc":"2.0"})"},
      {{{"id", 1}, {"method", 5}}, R"({"error":{"code":-32601,"message":"Method not found: "},"id":1,"jsonrpc":"2.0"})"},
      {{{"id", 1}, {"method", "Ping"}}, R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
      {{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", 3}}}},
       R"({"error":{"code":-32602,"message":"tools/call requires a string `name`"},"id":1,"jsonrpc":"2.0"})"},
      {{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "diag_readlogs"}}}},
       R"({"error":{"code":-32602,"message":"Unknown tool: diag_readlogs"},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_json_text(call(c.request)), c.reply) << c.request.dump();
}

TEST_F(Tools, NoSessionRefusesEveryMethod) {
  // Undoes the sign-in made by the fixture. With no cloud session either, even ping is refused.
  set_studio_session("", "");
  EXPECT_EQ(mcp_json_text(call({{"id", 1}, {"method", "ping"}})),
            R"x({"error":{"code":-32001,"message":"session refused: not signed in (neither Novra Cloud nor a studio server)"},"id":1,"jsonrpc":"2.0"})x");
}

TEST_F(Tools, InitializeDescribesTheStudioSession) {
  // A supported protocol version is echoed back. When it is missing or not a string, the reply
  // offers 2025-06-18, as the last two calls check.
  json r = call({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2024-11-05"}}}})["result"];
  EXPECT_EQ(r["protocolVersion"], "2024-11-05");
  EXPECT_EQ(r["capabilities"], json::parse(R"({"tools":{}})"));
  EXPECT_EQ(r["serverInfo"], (json{{"name", "novra-app"}, {"version", novra::core::app_version()}}));
  EXPECT_EQ(r["novra"]["session"], "studio");
  EXPECT_EQ(r["novra"]["serverUrl"], team_.base_url());
  EXPECT_EQ(r["novra"]["cloudUrl"], nullptr);
  EXPECT_EQ(r["novra"]["engineApi"], "0.28.0");
  EXPECT_EQ(r["novra"]["loggedInUser"], json::parse(R"({"displayName":"Studio User","session":"studio","username":"studio-user-1"})"));
  // Pins the length of the instructions in place of the text, so an edit to the studio wording has
  // to be matched here.
  EXPECT_EQ(r["instructions"].get<std::string>().size(), 230u);
  EXPECT_EQ(call({{"id", 1}, {"method", "initialize"}})["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(call({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", 3}}}})["result"]["protocolVersion"],
            "2025-06-18");
}

TEST_F(Tools, InitializeAndStatusForACloudSession) {
  // The studio session has to go first, because the fixture signed one in and this test needs the
  // cloud session alone.
  set_studio_session("", "");
  sign_in_cloud("ada@example.com");
  json r = call({{"id", 1}, {"method", "initialize"}})["result"];
  EXPECT_EQ(r["novra"]["session"], "cloud");
  EXPECT_EQ(r["novra"]["serverUrl"], nullptr);
  EXPECT_EQ(r["novra"]["cloudUrl"], cloud_fake_.base_url());
  EXPECT_EQ(r["novra"]["loggedInUser"]["company"], nullptr);
  // Cloud sessions get a longer text than the 230 characters of a studio session.
  EXPECT_EQ(r["instructions"].get<std::string>().size(), 337u);
  // The studioServer note belongs to cloud-only sessions; with a studio session the field is
  // absent.
  json status = tool_value("diag_status");
  EXPECT_EQ(status["studioServer"],
            "not connected: signed in to Novra Cloud only, so studio-server facts (imageTag) are unavailable");
  EXPECT_EQ(status["imageTag"], nullptr);
  EXPECT_EQ(status["session"], "cloud");
}

TEST_F(Tools, CatalogueListsEightToolsInOrder) {
  json tools = call({{"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // The order is part of the check, and the index lookups further down depend on it.
  EXPECT_EQ(names, (std::vector<std::string>{"diag_readLogs", "diag_status", "app_listChips", "app_getSettings",
                                             "app_updateSettings", "app_openSurface", "app_invokeAction",
                                             "app_readChipState"}));
  for (const auto& t : tools) {
    // An exact count, so a field added to the catalogue entries shows up here.
    EXPECT_EQ(t.size(), 3u) << t.dump();
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false);
  }
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  // The advertised maximum agrees with the value to which larger limits are lowered.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["limit"]["maximum"], 1000);
  EXPECT_EQ(tools[6]["inputSchema"]["required"], json::parse(R"(["chipId","action"])"));
}

TEST_F(Tools, ReadLogsLimitsFiltersAndKeepsOrder) {
  for (int i = 0; i < 30; ++i)
    log::log_event(i % 3 == 0 ? log::LogLevel::warn : log::LogLevel::info, "mcp", "line " + std::to_string(i));
  // What each limit reads as: 0 is raised to 1, 5000 lowered to 1000, and
  // anything but a whole non-negative number gives 200.
  const std::size_t held = log::log_ring().size();
  struct Case {
    json limit;
    std::size_t cap;
  } cases[] = {{0, 1}, {3, 3}, {5000, 1000}, {-5, 200}, {10.0, 200}, {"10", 200}, {nullptr, 200}};
  for (const auto& c : cases) {
    json r = tool_value("diag_readLogs", {{"limit", c.limit}});
    EXPECT_EQ(r["count"], std::min(c.cap, held)) << c.limit.dump();
    EXPECT_EQ(r["entries"].size(), r["count"].get<std::size_t>());
    // Stopping at the limit does not count as truncation; the flag is about the byte budget.
    EXPECT_EQ(r["truncated"], false);
  }
  json three = tool_value("diag_readLogs", {{"limit", 3}});
  EXPECT_EQ(three["entries"][2]["message"], "line 29") << "newest last";
  EXPECT_EQ(three["entries"][0]["message"], "line 27");
  EXPECT_EQ(three["entries"][0]["module"], "mcp");

  json warn = tool_value("diag_readLogs", {{"level", "warn"}, {"limit", 2}});
  ASSERT_EQ(warn["count"], 2);
  EXPECT_EQ(warn["entries"][0]["message"], "line 24");
  EXPECT_EQ(warn["entries"][1]["level"], "WARN");
  // An unknown level matches nothing and is not an error.
  EXPECT_EQ(tool_value("diag_readLogs", {{"level", "verbose"}}), json::parse(R"({"count":0,"entries":[],"truncated":false})"));
  EXPECT_GE(tool_value("diag_readLogs", "a string").at("count").get<int>(), 1) << "non-object arguments read as empty";
}

TEST_F(Tools, ReadLogsStopsAtTheByteBudget) {
  // The letter changes with each line, so the last entry's text shows which end of the log was
  // kept.
  for (int i = 0; i < 80; ++i) log::log_event(log::LogLevel::warn, "mcp", std::string(4000, 'a' + i % 26));
  json r = tool_value("diag_readLogs", {{"limit", 1000}, {"level", "WARN"}});
  EXPECT_EQ(r["truncated"], true);
  // Each entry is charged its 4000 message bytes, 3 for the module name and 48 more, 4051 in all.
  // The budget of 262144 holds 64 of them (259264 bytes), and a 65th would reach 263315. The 80
  // lines would need 324080.
  EXPECT_EQ(r["count"], 262144 / (4000 + 3 + 48));
  // Entry 79 is the newest and is made of the letter b, since 79 % 26 is 1; the budget therefore
  // drops the oldest entries.
  EXPECT_EQ(r["entries"].back()["message"], std::string(4000, 'a' + 79 % 26));
}

TEST_F(Tools, LogsNeverShowTheServerToken) {
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  wait_status(true);
  auto [port, token] = running();
  // Logs the running server's real bearer token, which must be masked by the time the tool
  // answers.
  log::log_event(log::LogLevel::warn, "mcp", "leak " + token);
  json r = tool_value("diag_readLogs", {{"limit", 1}, {"level", "WARN"}});
  EXPECT_EQ(r["entries"][0]["message"], "leak [REDACTED]");
}

TEST_F(Tools, ChipsSettingsAndSurfaces) {
  json chips = tool_value("app_listChips");
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0], json::parse(R"({"actions":[{"description":"Wipe it","destructive":true,"id":"wipe"},
      {"description":"Look","destructive":false,"id":"peek"}],"enabled":true,"grants":["bus:pub:x"],"id":"alpha",
      "sideload":false,"status":"ok","version":"1.2.0"})"));
  EXPECT_EQ(chips[1]["enabled"], false);
  EXPECT_EQ(chips[2]["status"], "incompatible");
  // gamma does declare an action, but an incompatible chip offers none.
  EXPECT_EQ(chips[2]["actions"], json::array());

  team_.set_health_reply({503, R"({"imageTag":"studio:41"})"});
  json status = tool_value("diag_status");
  EXPECT_EQ(status["imageTag"], "studio:41") << "an error status with a tag still counts";
  EXPECT_EQ(status["chips"], chips);
  EXPECT_FALSE(status.contains("studioServer"));
  EXPECT_EQ(status["appVersion"], novra::core::app_version());

  EXPECT_EQ(tool_value("app_getSettings").contains("launchAtLogin"), true);
  // A missing settings key and one of the wrong type give different errors: the first asks for the
  // object, the second reports what is invalid about it.
  EXPECT_EQ(tool_error("app_updateSettings", json::object()), "error: app_updateSettings requires a `settings` object");
  EXPECT_TRUE(tool_error("app_updateSettings", {{"settings", {{"launchAtLogin", "yes"}}}})
                  .starts_with("error: invalid settings object: "));
  EXPECT_TRUE(tool_error("app_updateSettings", {{"settings", "x"}}).starts_with("error: invalid settings object: "));

  // Empties the sink so that the count below covers only the events of app_openSurface.
  sink_.taken();
  // The surface name is trimmed before it is sent, which is also why a name of spaces alone is
  // refused below.
  EXPECT_EQ(tool_value("app_openSurface", {{"surface", "  chips "}}), json::parse(R"({"ok":true})"));
  auto events = sink_.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, R"({"type":"openSurface","surface":"chips"})");
  EXPECT_EQ(tool_error("app_openSurface", {{"surface", "   "}}), "error: app_openSurface requires a non-empty `surface` string");
  // Arguments that are not an object read as empty, so the surface counts as missing.
  EXPECT_EQ(tool_error("app_openSurface", "chips"), "error: app_openSurface requires a non-empty `surface` string");
}

// Searches the whole ring for an exact message, so a test need not know what was logged after it.
bool logged(std::string_view message) {
  for (const auto& r : log::log_ring().newest(log::kLogRingCapacity))
    if (r.module == "mcp" && r.message == message) return true;
  return false;
}

TEST_F(Tools, UpdateSettingsRunsOnTheMainThreadAndAppliesOnlyLaunchAtLogin) {
  {
    std::lock_guard lock(app_state_->shared->settings.mutex);
    // Saving writes to this path, so it is pointed into the scratch folder before any update runs.
    app_state_->shared->settings.value.path = dir_.path() / "settings.json";
    app_state_->shared->settings.value.settings.serverUrl = "http://old.example";
    app_state_->shared->settings.value.settings.launchAtLogin = false;
  }
  sink_.taken();
  // Both fields differ from the stored ones, but only launchAtLogin may change; the old serverUrl
  // must come back untouched.
  json updated = tool_value("app_updateSettings", {{"settings", {{"serverUrl", "http://new.example"}, {"launchAtLogin", true}}}});
  EXPECT_EQ(updated, json::parse(R"({"launchAtLogin":true,"serverUrl":"http://old.example"})"));
  EXPECT_EQ(tool_value("app_getSettings"), updated);
  EXPECT_NE(novra::testing::read_file(dir_.path() / "settings.json").find("\"launchAtLogin\": true"), std::string::npos);
  auto events = sink_.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].second.starts_with(R"({"type":"settingsChanged")")) << events[0].second;
  // The log names every field the caller sent, including the one that was ignored, in sorted
  // order.
  EXPECT_TRUE(logged("app_updateSettings by studio-user-1: fields=[launchAtLogin,serverUrl]"));
  tool_error("app_updateSettings", json::object());
  EXPECT_TRUE(logged("app_updateSettings by studio-user-1: fields=[]")) << "logged before the check";

  {
    std::lock_guard lock(app_state_->shared->settings.mutex);
    // A path below an ordinary file can't be created, which makes the save fail on any platform.
    app_state_->shared->settings.value.path = dir_.path() / "settings.json" / "inside-a-file.json";
  }
  EXPECT_TRUE(tool_error("app_updateSettings", {{"settings", json::object()}}).starts_with("error: ")) << "a failed save";

  // Throws away work posted to the main thread without running it. The tool is waiting for that
  // work and must end with an error instead of hanging.
  struct DroppingSink final : shell::EventSink {
    void emit(std::string_view, std::string) override {}
    void emit_to(std::span<const std::string>, std::string_view, std::string) override {}
    void post_to_main(std::function<void()>) override {}
  } dropping;
  app_.events = &dropping;
  EXPECT_TRUE(tool_error("app_updateSettings", {{"settings", json::object()}}).starts_with("error: settings update dropped: "));
  // dropping is a local object, and teardown still uses app_, so the recording sink has to be back
  // before the test returns.
  app_.events = &sink_;
}

// The cases follow the order of the checks: missing arguments, then whether the chip exposes the
// action, then whether it is enabled. gamma fails at the second check although it is enabled; beta
// passes that one and fails at the third.
TEST_F(Tools, ChipChecksFailBeforeAnyEvent) {
  sink_.taken();
  struct Case {
    std::string tool;
    json args;
    std::string error;
  } cases[] = {
      {"app_invokeAction", {{"chipId", "alpha"}}, "app_invokeAction requires `chipId` and `action`"},
      {"app_invokeAction", {{"chipId", ""}, {"action", "x"}}, "app_invokeAction requires `chipId` and `action`"},
      {"app_invokeAction", {{"chipId", "alpha"}, {"action", "nope"}},
       "chip 'alpha' does not expose an action 'nope' (declare it in the manifest mcpExport block)"},
      {"app_invokeAction", {{"chipId", "gamma"}, {"action", "go"}},
       "chip 'gamma' does not expose an action 'go' (declare it in the manifest mcpExport block)"},
      {"app_invokeAction", {{"chipId", "beta"}, {"action", "go"}}, "chip 'beta' is not enabled"},
      {"app_readChipState", {{"key", "k"}}, "app_readChipState requires a `chipId`"},
      {"app_readChipState", {{"chipId", "gamma"}}, "chip 'gamma' has not opted into agent access (no mcpExport actions)"},
      {"app_readChipState", {{"chipId", "beta"}}, "chip 'beta' is not enabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_error(c.tool, c.args), "error: " + c.error) << c.args.dump();
  // A refused call must not reach the web interface at all.
  EXPECT_TRUE(sink_.taken().empty());
}

TEST_F(Tools, BridgeCarriesTheDeclaredFlagAndTheAnswer) {
  json seen;
  std::thread web = answer_bridge({{"ok", {{"done", 1}}}}, &seen);
  // The caller claims the action is harmless, but the request carries destructive as true, because
  // the flag comes from the chip's declaration and not from the arguments.
  json value = tool_value("app_invokeAction", {{"chipId", "alpha"}, {"action", "wipe"}, {"args", nullptr}, {"destructive", false}});
  web.join();
  EXPECT_EQ(value, json::parse(R"({"done":1})"));
  EXPECT_EQ(seen["op"], "invokeAction");
  EXPECT_EQ(seen["payload"], json::parse(R"({"action":"wipe","args":null,"chipId":"alpha","destructive":true})"));
  EXPECT_EQ(seen["requestId"].get<std::string>().size(), 32u);

  // When a reply has both ok and error, the error wins. The numeric key in the call below reaches
  // the bridge as null.
  web = answer_bridge({{"ok", 1}, {"error", "declined by the user"}}, &seen);
  EXPECT_EQ(tool_error("app_readChipState", {{"chipId", "alpha"}, {"key", 5}}), "error: declined by the user");
  web.join();
  EXPECT_EQ(seen["payload"], json::parse(R"({"chipId":"alpha","key":null})"));

  // A reply with only the request id counts as success with a null value.
  web = answer_bridge(json::object(), &seen);
  EXPECT_EQ(tool_value("app_readChipState", {{"chipId", "alpha"}, {"key", "sel"}}), nullptr) << "neither ok nor error";
  web.join();

  // Nobody answers this one, so it runs into the 300 ms timeout.
  EXPECT_EQ(tool_error("app_invokeAction", {{"chipId", "alpha"}, {"action", "peek"}}),
            "error: the app did not respond \xE2\x80\x94 the chip may not be open (try app_openSurface first) or it timed out");
  // The event of the timed-out request is still in the sink, and its id is used to send a reply
  // after the call has ended.
  auto late = sink_.taken();
  ASSERT_FALSE(late.empty());
  std::string id = json::parse(late.back().second)["requestId"];
  EXPECT_EQ(run("app_bridge_reply", {{"requestId", id}, {"ok", 1}}), "ok:null") << "a late reply is ignored";
  // The waiting entry is gone after the timeout, and the late reply must not leave a new one
  // behind.
  EXPECT_TRUE(state_->pending_replies.value.empty());
}

TEST_F(Tools, RequestsOnTwoConnectionsRunTogether) {
  // The first request has to stay parked while the second is served, so the fixture's 300 ms would
  // be too short.
  state_->bridge_timeout = std::chrono::seconds(30);
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  wait_status(true);
  // Drops events from before the request, so the id found below belongs to it.
  sink_.taken();
  testing::HttpAnswer slow_answer;
  std::thread slow([&] {
    slow_answer = rpc({{"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", "app_invokeAction"}, {"arguments", {{"chipId", "alpha"}, {"action", "peek"}}}}}});
  });
  // Wait until the first request is parked on the bridge.
  std::string request_id;
  for (int i = 0; i < 1000 && request_id.empty(); ++i) {
    // Events without a request id read as an empty string, and the loop keeps polling.
    for (auto& [name, payload] : sink_.taken()) request_id = json::parse(payload).value("requestId", "");
    if (request_id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(request_id.empty());
  // If requests were served one at a time, this ping would wait behind the parked call, which is
  // released only two lines further down.
  auto ping = rpc({{"id", 2}, {"method", "ping"}});
  EXPECT_EQ(ping.body, R"({"id":2,"jsonrpc":"2.0","result":{}})") << "served while the first still waits";
  run("app_bridge_reply", {{"requestId", request_id}, {"ok", "fine"}});
  // slow_answer is written by the other thread and may be read only after the join.
  slow.join();
  json r = json::parse(slow_answer.body)["result"];
  // The result text is JSON, so a string answer keeps its quotes.
  EXPECT_EQ(r["content"][0]["text"], "\"fine\"");
}

}  // namespace
}  // namespace novra::app::mcp
