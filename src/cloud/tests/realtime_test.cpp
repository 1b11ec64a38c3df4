// The realtime commands and the worker against a fake Phoenix server over
// TLS on loopback (a test CA), with heartbeats, token renewal and reconnect
// delays on a clock the test moves.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "platform/clock.hpp"
#include "platform/find_program.hpp"
#include "platform/run_process.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "testing/missing_requirement.hpp"
#include "src/cloud/realtime_commands.hpp"
#include "novra-cloud/realtime_rooms.hpp"
#include "novra-cloud/realtime_worker.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "tests/fake_realtime/fake_realtime.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

using json = nlohmann::json;

// The org id has to have this UUID form: a join with "nope" in its place is answered with
// permissionDenied, while the same room name `wb:a` under this id gets as far as the network.
constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherOrg = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Runs the commands through the real command table and waits for each answer, while the fake
// server records every frame it gets. Replies alone don't show what went over the wire, so the
// tests compare both. `clock` moves only when a test advances it; the sleeps and waits here run in
// real time and give the worker a chance to react.
class Realtime : public novra::cloud::testing::CloudFixture {
 protected:
  Realtime() {
    sign_in();
    user = fake.user_id_for("ada@example.com").value_or("");
    RealtimeEnv env;
    // Reads the member when called, so the service sees the context that `cloud` holds at that
    // moment.
    env.cloud = [this] { return cloud; };
    // Events can come from another thread than the test's, so the list changes under the lock and
    // is read through events_now.
    env.emit = [this](const json& e) {
      std::lock_guard lock(events_mutex);
      rt_events.push_back(e);
    };
    env.warn = [this](std::string_view l) {
      std::lock_guard lock(events_mutex);
      warnings.emplace_back(l);
    };
    // The service gets the address of a member. `clock` is declared before `service`, so it is
    // destroyed after it.
    env.clock = &clock;
    env.address = server.base_url();
    env.ca_file = server.ca_file();
    // The stalled handshake test gets its "timed out" answer without moving the test clock, so
    // this limit has to run in real time. It bounds how long that test blocks.
    env.step_limit = std::chrono::milliseconds(1500);
    service = std::make_shared<RealtimeService>(env);
    state.manage(cloud);
    state.manage(service);
    register_cloud_realtime_commands(table);
  }
  // The callbacks above use this object's members, so the service stops here, before any of them
  // is destroyed.
  ~Realtime() override { service->stop(); }

  // Turns each kind of answer into one comparable value: an answer text of `null` becomes {"ok":
  // null}, an error becomes {"err": ...}. It blocks until the answer is there, so a call that can
  // only finish after the clock moves must run on another thread.
  json call(std::string name, json args) {
    auto c = app::testing::make_call(std::move(name), args.dump());
    EXPECT_TRUE(table.dispatch(c.request));
    auto a = c.box->wait();
    // No answer at all gives a value that no test expects, so the comparison fails.
    if (!a) return json{{"none", true}};
    if (auto* j = std::get_if<shell::JsonAnswer>(&*a)) return json{{"ok", json::parse(j->text)}};
    return json{{"err", json::parse(std::get<shell::ErrorAnswer>(*a).json_text)}};
  }
  static json denied(std::string message) {
    return json{{"err", {{"code", "permissionDenied"}, {"message", message}, {"retryable", false}}}};
  }
  // The frames of one event, in order.
  std::vector<json> sent(std::string_view event) {
    // A frame without an event name counts as "" and doesn't match.
    std::vector<json> out;
    for (const auto& f : server.frames())
      if (f.value("event", "") == event) out.push_back(f);
    return out;
  }
  // Counts all frames since the server started, not since this call. A second join is therefore
  // awaited with a count of 2, even on a new connection.
  bool wait_event(std::string_view event, std::size_t count) {
    return server.wait_for([&](const std::vector<json>& frames) {
      return std::count_if(frames.begin(), frames.end(), [&](const json& f) { return f.value("event", "") == event; }) >=
             static_cast<std::ptrdiff_t>(count);
    });
  }
  // Returns a copy, so a test can index into it while further events arrive.
  std::vector<json> events_now() {
    std::lock_guard lock(events_mutex);
    return rt_events;
  }
  // Polls for up to 200 x 25 ms = 5 s of real time; the count includes events already there.
  bool wait_events(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (events_now().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  novra::testing::FakeRealtime server;
  platform::ManualClock clock;
  std::string user;
  std::vector<json> rt_events;
  std::shared_ptr<RealtimeService> service;
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  // Takes pointers to `state` and the task runtime, and `table` takes `app`, so these members must
  // be declared in this order.
  AppHandle app{nullptr, &state, tasks.get()};
  CommandTable table{app};
};

// One reference counter runs through the whole test: 2 for the join, 3 for presence, 4 and 5 for
// the heartbeats, 6 for the new token, 7 for the rejoin. Broadcasts take none. A step added in
// between that sends a numbered frame shifts every later number.
TEST_F(Realtime, JoinPresenceBroadcastHeartbeatRenewalReconnectAndIdleEnd) {
  app::testing::expect_table_matches_rows(table, false);
  // The list is empty because the server has pushed no presence yet; the same call after the
  // reconnect returns both members.
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:board-1"}}), (json{{"ok", json::array()}}));
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0],
            fmt::format("/realtime/v1/websocket?apikey={}&vsn=1.0.0", novra::testing::FakeCloud::kPublishableKey));
  auto joins = sent("phx_join");
  ASSERT_EQ(joins.size(), 1u);
  // The entry took "1"; the connection's rejoin gave the frame "2".
  EXPECT_EQ(joins[0]["ref"], "2");
  // A join names itself as its join_ref. Later frames of the room repeat that number while their
  // own ref goes on counting.
  EXPECT_EQ(joins[0]["join_ref"], "2");
  EXPECT_EQ(joins[0]["topic"], fmt::format("realtime:{}:wb:board-1", kOrg));
  EXPECT_EQ(joins[0]["payload"]["config"]["presence"]["key"], user);
  const std::string first_token = joins[0]["payload"]["access_token"];

  // Presence from the server; the first inbound text after the join makes the track frame.
  server.push({{"topic", joins[0]["topic"]}, {"event", "presence_state"}, {"payload", {{user, json::object()}, {"zed", json::object()}}}});
  ASSERT_TRUE(wait_event("presence", 1));
  EXPECT_EQ(sent("presence")[0]["ref"], "3");
  ASSERT_TRUE(wait_events(1));
  // The members are the keys of the pushed payload; the empty objects under them don't matter.
  EXPECT_EQ(events_now()[0], (json{{"type", "presence"}, {"org", kOrg}, {"room", "wb:board-1"}, {"members", {user, "zed"}}}));

  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:board-1"}, {"data", {{"t", "stroke"}}}}), (json{{"ok", nullptr}}));
  // A `typing` that is present decides the kind of message even when it is false: the frame
  // carries typing and drops `data`.
  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:board-1"}, {"data", "ignored"}, {"typing", false}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("broadcast", 2));
  auto casts = sent("broadcast");
  EXPECT_EQ(casts[0]["payload"], (json{{"type", "broadcast"}, {"event", "msg"}, {"payload", {{"from", user}, {"data", {{"t", "stroke"}}}}}}));
  EXPECT_TRUE(casts[0]["ref"].is_null());
  EXPECT_EQ(casts[1]["payload"]["payload"], (json{{"from", user}, {"typing", false}}));
  server.push({{"topic", joins[0]["topic"]}, {"event", "broadcast"},
               {"payload", {{"event", "msg"}, {"payload", {{"from", "zed"}, {"data", 5}}}}}});
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events_now()[1]["fromVerified"], true);

  // No heartbeat before 25 s of the test clock, one at 25 s with the next reference.
  clock.advance(std::chrono::seconds(24));
  // Gives the worker real time to look at the moved clock. Without it the check below would pass
  // before a wrong heartbeat could arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(sent("heartbeat").empty());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(wait_event("heartbeat", 1));
  auto beat = sent("heartbeat")[0];
  EXPECT_EQ(beat, (json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "4"}}));

  // A session refreshed in between reaches the joined room at the next heartbeat
  // (the renewal right after the first one has looked at the token by now).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Set before the clock moves, so that the token is already due for renewal when the next
  // heartbeat comes.
  clock_offset = 4000;
  clock.advance(std::chrono::seconds(25));
  ASSERT_TRUE(wait_event("access_token", 1));
  auto renewed = sent("access_token")[0];
  EXPECT_NE(renewed["payload"]["access_token"], first_token);
  // The second heartbeat took "5". The join_ref stays "2" because the room was not joined again.
  EXPECT_EQ(renewed["ref"], "6");
  EXPECT_EQ(renewed["join_ref"], "2");
  clock_offset = 0;

  // The server closes: no new connection before 1 s, then the room is joined again.
  server.close_connection();
  // The clock stands still here, so even a long real wait must not lead to a second handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.handshakes().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(wait_event("phx_join", 2));
  auto rejoin = sent("phx_join")[1];
  // The counter goes on across connections of the same worker.
  EXPECT_EQ(rejoin["ref"], "7");
  EXPECT_EQ(rejoin["payload"]["access_token"], renewed["payload"]["access_token"]);
  // Still counted as joined while the new join is under way: answered at once.
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:board-1"}}), (json{{"ok", {user, "zed"}}}));

  EXPECT_EQ(call("cloud_rt_leave", {{"room", "wb:board-1"}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("phx_leave", 1));
  // The leave refers to the latest join, "7", not to the first one.
  EXPECT_EQ(sent("phx_leave")[0]["join_ref"], "7");
  // Idle: the worker ends 30 s later and the next command starts a fresh one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The clock has not moved since the leave, so the worker must still be there.
  EXPECT_TRUE(service->current());
  clock.advance(std::chrono::seconds(31));
  // The worker notices the clock in its own time, so this polls for up to 100 x 20 ms = 2 s.
  for (int i = 0; i < 100 && service->current(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(service->current());
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:board-1"}}), (json{{"ok", json::array()}}));
  // The server keeps the frames of all connections, so the newest join is the last one. Its "2"
  // shows that a fresh worker counts from the start again.
  EXPECT_EQ(sent("phx_join").back()["ref"], "2");
}

// Both rooms have the same name, so only the org in the topic tells them apart.
TEST_F(Realtime, RoomsOfTwoCompaniesStayApart) {
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:same"}}), (json{{"ok", json::array()}}));
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOtherOrg}, {"room", "wb:same"}}), (json{{"ok", json::array()}}));
  ASSERT_TRUE(wait_event("phx_join", 2));
  auto joins = sent("phx_join");
  EXPECT_EQ(joins[0]["topic"], fmt::format("realtime:{}:wb:same", kOrg));
  EXPECT_EQ(joins[1]["topic"], fmt::format("realtime:{}:wb:same", kOtherOrg));
  // A broadcast goes to the room joined last only.
  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:same"}, {"data", 1}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("broadcast", 1));
  // Leaves time for a second, unwanted broadcast to arrive before the frames are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(sent("broadcast").size(), 1u);
  EXPECT_EQ(sent("broadcast")[0]["topic"], joins[1]["topic"]);
}

TEST_F(Realtime, RefusedAndBadJoins) {
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:a.b"}}), denied("cloud-rt: room `wb:a.b` is not allowed"));
  EXPECT_EQ(call("cloud_rt_join", {{"org", "nope"}, {"room", "wb:a"}}), denied("cloud-rt: room `wb:a` is not allowed"));
  EXPECT_EQ(call("cloud_rt_send", {{"room", "board"}, {"data", 1}}), denied("cloud-rt: not a whiteboard room"));
  // Leaving a room that was never joined is answered like any other leave.
  EXPECT_EQ(call("cloud_rt_leave", {{"room", "wb:never"}}), (json{{"ok", nullptr}}));
  // Must be set before the join. The reason given here comes back in the error, after
  // "realtime_denied: ".
  server.deny(rt_topic(kOrg, "wb:locked"), "no access");
  EXPECT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:locked"}}), denied("realtime_denied: no access"));
}

// `data` must be present but may be null; a null `typing` counts as absent.
TEST_F(Realtime, SendTakesNullData) {
  ASSERT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:nulls"}}), (json{{"ok", json::array()}}));
  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:nulls"}, {"data", nullptr}}), (json{{"ok", nullptr}}));
  // With typing true the null `data` is left out of the frame, and the event is "typing" instead
  // of "msg".
  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:nulls"}, {"data", nullptr}, {"typing", true}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("cloud_rt_send", {{"room", "wb:nulls"}, {"data", nullptr}, {"typing", nullptr}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("broadcast", 3));
  auto casts = sent("broadcast");
  EXPECT_EQ(casts[0]["payload"], (json{{"type", "broadcast"}, {"event", "msg"}, {"payload", {{"from", user}, {"data", nullptr}}}}));
  EXPECT_EQ(casts[1]["payload"], (json{{"type", "broadcast"}, {"event", "typing"}, {"payload", {{"from", user}, {"typing", true}}}}));
  EXPECT_EQ(casts[2]["payload"]["event"], "msg");
  EXPECT_EQ(casts[2]["payload"]["payload"], (json{{"from", user}, {"data", nullptr}}));

  // A missing key is refused even though typing is set. This error is a plain string, not an
  // object with code and message.
  auto missing = call("cloud_rt_send", {{"room", "wb:nulls"}, {"typing", true}});
  EXPECT_EQ(missing,
            (json{{"err", "invalid args `data` for command `cloud_rt_send`: command cloud_rt_send missing required key data"}}));
}

TEST_F(Realtime, HandshakesThatStallOrFailAreFailedAttempts) {
  // A TLS handshake that never comes runs out of time like a refused connection.
  server.stall_tls(true);
  auto stalled = call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:a"}});
  EXPECT_EQ(stalled, denied("realtime_unreachable: tls: timed out"));
  server.stall_tls(false);
  // With the stall lifted first, the next attempt gets through TLS and fails one step later, at
  // the handshake, which gives a different message.
  server.refuse_handshakes(403);
  // Not tried again before 2 s of the test clock.
  std::size_t before = server.connections();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.connections(), before);
  // The next join waits in the room (still in the table) for the next attempt.
  auto pending = std::async(std::launch::async, [&] { return call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:a"}}); });
  // Lets the join reach the room before the clock moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock.advance(std::chrono::seconds(2));
  auto refused = pending.get();
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_TRUE(refused["err"]["message"].get<std::string>().starts_with("realtime_unreachable: handshake: ")) << refused;
  // Held until the test body ends. It is released before the destructor stops the service, whose
  // warn callback takes the same lock.
  std::lock_guard lock(events_mutex);
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings.back().starts_with("[cloud-rt] connect failed: handshake: ")) << warnings.back();
}

// Member names at every level and the kind of every value.
json shape(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = shape(it.value());
    return out;
  }
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "boolean";
  if (v.is_array()) return "array";
  return "null";
}

// Sends the same sequence twice to one server, first with the commands and then with the phoenix
// package under Node, and compares the frames by shape. Refs may differ in value.
TEST_F(Realtime, FramesHaveTheShapeOfTheOfficialPhoenixClients) {
  const std::filesystem::path client = std::filesystem::path(NOVRA_SOURCE_DIR) / "src/cloud/tests/phoenix_client";
  auto node = platform::find_program("node");
  NOVRA_REQUIRE_OR_SKIP(node && std::filesystem::exists(client / "node_modules/phoenix")
                            ? std::nullopt
                            : std::optional<std::string>("Node.js and the phoenix npm package (scripts/setup runs npm ci)"));
  const std::string topic = rt_topic(kOrg, "wb:shape");
  ASSERT_EQ(call("cloud_rt_join", {{"org", kOrg}, {"room", "wb:shape"}}), (json{{"ok", json::array()}}));
  ASSERT_EQ(call("cloud_rt_send", {{"room", "wb:shape"}, {"data", {{"t", "stroke"}}}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("broadcast", 1));
  clock.advance(std::chrono::seconds(25));
  ASSERT_TRUE(wait_event("heartbeat", 1));
  ASSERT_EQ(call("cloud_rt_leave", {{"room", "wb:shape"}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_event("phx_leave", 1));
  // Everything recorded up to here is ours. Read only after the leave has arrived, as a late frame
  // would otherwise count as the library's.
  const std::size_t ours = server.frames().size();
  auto token = cloud_access_token(*cloud);
  ASSERT_TRUE(token);

  platform::ProcessSpec spec;
  spec.argv = {node->string(), "frames.mjs"};
  spec.working_dir = client;
  spec.timeout = std::chrono::seconds(30);
  // rfind finds the last colon, so a base URL ending in `:4443` gives `4443`. Node accepts the
  // server's certificate through NODE_EXTRA_CA_CERTS.
  spec.env = {{"NOVRA_RT_URL", "wss://127.0.0.1:" + server.base_url().substr(server.base_url().rfind(':') + 1) +
                                   "/realtime/v1"},
              {"NOVRA_RT_KEY", std::string(novra::testing::FakeCloud::kPublishableKey)},
              {"NOVRA_RT_TOPIC", topic},
              {"NOVRA_RT_TOKEN", *token},
              {"NOVRA_RT_USER", user},
              {"NODE_EXTRA_CA_CERTS", server.ca_file().string()}};
  auto run = platform::run_process(spec);
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stdout_bytes + run->stderr_bytes : std::string("node did not start"));

  auto frames = server.frames();
  // Searches frames [0, ours) for our side and [ours, end) for the library's. It returns null when
  // there is none, which the is_object checks below catch.
  auto first_of = [&](std::string_view event, bool theirs) -> json {
    for (std::size_t i = theirs ? ours : 0; i < (theirs ? frames.size() : ours); ++i)
      if (frames[i].value("event", "") == event) return frames[i];
    return nullptr;
  };
  ASSERT_EQ(server.handshakes().size(), 2u);
  // Both clients must ask for the same path and query.
  EXPECT_EQ(server.handshakes()[0], server.handshakes()[1]);
  for (std::string_view event : {"phx_join", "heartbeat", "broadcast", "phx_leave"}) {
    SCOPED_TRACE(std::string(event));
    json mine = first_of(event, false), theirs = first_of(event, true);
    ASSERT_TRUE(mine.is_object());
    ASSERT_TRUE(theirs.is_object());
    json want = shape(theirs);
    // A broadcast asks for no reply: it carries no reference, where the
    // library numbers every push.
    if (event == "broadcast") want["ref"] = "null";
    EXPECT_EQ(shape(mine), want) << mine << "\n" << theirs;
    EXPECT_EQ(mine["topic"], theirs["topic"]);
  }
}

}  // namespace
}  // namespace novra::app::cloud
