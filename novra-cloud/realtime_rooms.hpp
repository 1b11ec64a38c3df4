#pragma once
// Whiteboard rooms of the realtime channel (Phoenix channels 1.0.0 over one
// WebSocket): the names a page may join, the frames the client writes, and
// what an inbound message does to the rooms and their waiting joins. Rooms
// are keyed by their topic ("realtime:<company>:<room>"), so two companies'
// rooms of the same name stay apart. Everything here runs on the realtime
// worker's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/channel.hpp"

namespace novra::cloud {

// The room's members, or why the join failed.
using RtJoinReply = std::variant<std::vector<std::string>, std::string>;
using RtReplyChannel = std::shared_ptr<platform::Channel<RtJoinReply>>;

struct RtRoom {
  std::string org;
  std::string name;
  std::string topic;
  std::string join_ref;
  std::vector<std::string> members;  // ascending; replaced by presence messages
  std::vector<RtReplyChannel> waiters;
  bool joined = false;
  bool tracked = false;
  std::uint64_t created = 0;  // order of creation, for rooms of the same name
};

using RtRooms = std::map<std::string, RtRoom>;  // by topic

// "wb:" and 1 to 64 ASCII letters, digits, "-" or "_".
bool rt_room_valid(std::string_view room);
// 36 hexadecimal digits (either case) or "-".
bool rt_org_valid(std::string_view org);
std::string rt_topic(std::string_view org, std::string_view room);

nlohmann::json realtime_join_message(const RtRoom& room, std::string_view access_token, std::string_view presence_key);
nlohmann::json rt_leave_frame(const RtRoom& room, std::string_view ref);
nlohmann::json rt_broadcast_frame(const RtRoom& room, std::string_view event, const nlohmann::json& payload);
nlohmann::json rt_heartbeat_frame(std::string_view ref);
nlohmann::json rt_access_token_frame(const RtRoom& room, std::string_view ref, std::string_view token);
nlohmann::json rt_track_frame(const RtRoom& room, std::string_view ref, std::uint64_t unix_secs);

// Answers a waiting join; a waiter that gave up is skipped.
void rt_answer(const RtReplyChannel& reply, RtJoinReply answer);
// Closes the waiters' channels unanswered (their joins then time out).
void rt_drop_waiters(RtRoom& room);

struct RtInboundHooks {
  std::function<void(const nlohmann::json& event)> emit;  // the "cloud-rt" window event
  std::function<void(std::string_view line)> info;         // the log at info level
};

// One inbound message: join replies, presence and broadcasts.
void realtime_handle_inbound(const RtInboundHooks& hooks, RtRooms& rooms, const nlohmann::json& message);

}  // namespace novra::cloud
