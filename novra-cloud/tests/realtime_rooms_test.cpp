// The realtime channel's rooms: the names a page may join, the frames the
// client writes and what inbound messages do to rooms and waiting joins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-cloud/realtime_rooms.hpp"

namespace novra::cloud {
namespace {

using json = nlohmann::json;

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(RealtimeRooms, NamesAndCompanies) {
  // A room is "wb:" followed by 1 to 64 ASCII letters, digits, hyphens or underscores. The lengths
  // 64 and 65 mark the edge.
  const std::pair<std::string, bool> rooms[] = {
      {"wb:", false}, {"wb:a", true}, {"wb:" + std::string(64, 'x'), true}, {"wb:" + std::string(65, 'x'), false},
      {"wb:a.b", false}, {"wb:A-z_9", true}, {"xb:a", false}, {"wb:é", false},
  };
  for (const auto& [room, ok] : rooms) EXPECT_EQ(rt_room_valid(room), ok) << room;
  // The check looks at length and alphabet, not at where the hyphens stand, so 36 hyphens pass.
  // Upper-case hex passes as well.
  const std::pair<std::string, bool> orgs[] = {
      {std::string(kOrg), true}, {std::string(36, '-'), true}, {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {std::string(kOrg) + "0", false}, {std::string(35, 'a') + "g", false}, {"", false},
  };
  for (const auto& [org, ok] : orgs) EXPECT_EQ(rt_org_valid(org), ok) << org;
}

TEST(RealtimeRooms, FramesAreCompactWithSortedKeys) {
  // The "7" is the join's reference. The join frame sends it as both join_ref and ref, and later
  // frames repeat it as join_ref beside a ref of their own. The string comparisons work because
  // nlohmann::json keeps object keys sorted.
  RtRoom room{"o", "wb:a", "realtime:o:wb:a", "7", {}, {}, false, false, 0};
  EXPECT_EQ(realtime_join_message(room, "tok", "user").dump(),
            R"({"event":"phx_join","join_ref":"7","payload":{"access_token":"tok","config":{"broadcast":{"ack":false,)"
            R"("self":false},"presence":{"enabled":true,"key":"user"},"private":true}},"ref":"7","topic":"realtime:o:wb:a"})");
  // The heartbeat belongs to the connection and not to a room, so it goes to the topic "phoenix"
  // and has no join_ref.
  EXPECT_EQ(rt_heartbeat_frame("9").dump(), R"({"event":"heartbeat","payload":{},"ref":"9","topic":"phoenix"})");
  // A broadcast carries a null ref, and a null data value is kept in the payload instead of being
  // dropped.
  EXPECT_EQ(rt_broadcast_frame(room, "msg", json{{"from", "u"}, {"data", nullptr}}).dump(),
            R"({"event":"broadcast","join_ref":"7","payload":{"event":"msg","payload":{"data":null,"from":"u"},)"
            R"("type":"broadcast"},"ref":null,"topic":"realtime:o:wb:a"})");
  EXPECT_EQ(rt_leave_frame(room, "8").dump(),
            R"({"event":"phx_leave","join_ref":"7","payload":{},"ref":"8","topic":"realtime:o:wb:a"})");
  EXPECT_EQ(rt_track_frame(room, "10", 1700000000).dump(),
            R"({"event":"presence","join_ref":"7","payload":{"event":"track","payload":{"at":1700000000},)"
            R"("type":"presence"},"ref":"10","topic":"realtime:o:wb:a"})");
}

// Holds a room table with one room that is not yet joined and whose join reference is "3", and
// records the events and log lines that the inbound handler emits.
class Inbound : public ::testing::Test {
 protected:
  Inbound() {
    RtRoom r{std::string(kOrg), "wb:a", rt_topic(kOrg, "wb:a"), "3", {}, {}, false, false, 1};
    // The table is keyed by topic, which is how a message built by msg() reaches this room.
    rooms.emplace(r.topic, r);
  }
  // Adds a waiter as a pending join would. The capacity of one lets the handler leave its answer
  // while nobody is receiving, so the same thread can collect it later with try_recv. The room
  // must still be in the table, since begin() is dereferenced.
  RtReplyChannel wait_on_room() {
    auto w = std::make_shared<platform::Channel<RtJoinReply>>(1);
    rooms.begin()->second.waiters.push_back(w);
    return w;
  }
  // Passes one message to the handler, with callbacks that append to events and logs before the
  // call returns.
  void in(json m) {
    realtime_handle_inbound({[this](const json& e) { events.push_back(e); }, [this](std::string_view l) {
                               logs.emplace_back(l);
                             }},
                            rooms, m);
  }
  // The default null ref suits messages that answer no request; replies pass the reference they
  // answer.
  json msg(std::string event, json payload, json ref = nullptr) {
    return {{"topic", rt_topic(kOrg, "wb:a")}, {"event", event}, {"payload", payload}, {"ref", ref}};
  }
  RtRooms rooms;
  std::vector<json> events;
  std::vector<std::string> logs;
};

TEST_F(Inbound, JoinRepliesPresenceAndBroadcasts) {
  auto w = wait_on_room();
  in(msg("phx_reply", {{"status", "ok"}}, "4"));  // not the join's reference
  EXPECT_FALSE(rooms.begin()->second.joined);
  // Presence that arrives before the join is confirmed is kept and announced. The join answer
  // checked below then hands the same three members to the waiter.
  in(msg("presence_state", {{"b", json::object()}, {"a", json::object()}, {"c", json::object()}}));
  EXPECT_EQ(events.back()["members"], json({"a", "b", "c"}));
  in(msg("phx_reply", {{"status", "ok"}}, "3"));
  EXPECT_TRUE(rooms.begin()->second.joined);
  auto answer = w->try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<std::vector<std::string>>(*answer), (std::vector<std::string>{"a", "b", "c"}));
  // Joins are applied before leaves: a, b, c plus d, then minus d and b, leaves a and c. In the
  // other order d would remain. The value 1 under b shows that the key alone decides who leaves.
  in(msg("presence_diff", {{"joins", {{"d", json::object()}}}, {"leaves", {{"d", json::object()}, {"b", 1}}}}));
  EXPECT_EQ(events.back(), (json{{"type", "presence"}, {"org", kOrg}, {"room", "wb:a"}, {"members", {"a", "c"}}}));

  // `from` is passed on, vouched for only when it is a presence key of the room.
  in(msg("broadcast", {{"event", "msg"}, {"payload", {{"from", "a"}, {"data", {{"t", "stroke"}, {"els", {1, 2}}}}}}}));
  EXPECT_EQ(events.back(), (json{{"type", "message"}, {"org", kOrg}, {"room", "wb:a"}, {"from", "a"},
                                 {"fromVerified", true}, {"data", {{"t", "stroke"}, {"els", {1, 2}}}}}));
  // The logged kind is the t field of data, and the item count is the length of els.
  EXPECT_EQ(logs.back(), "[cloud-rt] rx wb:a kind=stroke items=2");
  // The members are a and c by now, so this sender is passed on with fromVerified false.
  in(msg("broadcast", {{"event", "typing"}, {"payload", {{"from", "mallory"}, {"typing", true}}}}));
  EXPECT_EQ(events.back(), (json{{"type", "typing"}, {"org", kOrg}, {"room", "wb:a"}, {"from", "mallory"},
                                 {"fromVerified", false}, {"typing", true}}));
  std::size_t before = events.size();
  // None of these three raises an event: a broadcast event of an unhandled kind, a reply on a
  // topic that is no room, and a message that is not even an object.
  in(msg("broadcast", {{"event", "cursor"}, {"payload", json::object()}}));
  in(json{{"topic", "phoenix"}, {"event", "phx_reply"}});
  in(json::array({1, 2}));
  EXPECT_EQ(events.size(), before);
}

TEST_F(Inbound, DenialWithoutReasonRemovesTheRoom) {
  // The test shares ownership of the channel, so the answer can still be read after the room that
  // held the waiter is gone.
  auto w = wait_on_room();
  in(msg("phx_reply", {{"status", "error"}, {"response", json::object()}}, "3"));
  auto answer = w->try_recv();
  ASSERT_TRUE(answer);
  // A refusal reaches the waiter as the string alternative of the answer, where success gives the
  // member list. With no reason in the response the text falls back to "denied".
  EXPECT_EQ(std::get<std::string>(*answer), "realtime_denied: denied");
  EXPECT_TRUE(rooms.empty());
}

}  // namespace
}  // namespace novra::cloud
