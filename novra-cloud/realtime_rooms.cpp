/*
 * Builds the JSON frames that the realtime worker writes, and applies the messages it reads to the
 * map of rooms. The frame builders only read a room; realtime_handle_inbound finds one by topic,
 * updates its join state or members, answers the waiting joins and passes events to the hooks. A
 * room's join_ref links the two halves: the join message sends it as its ref, and the reply that
 * carries it back settles the join. Nothing here touches the socket or takes a lock.
 */
#include "novra-cloud/realtime_rooms.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace novra::cloud {

namespace {

using nlohmann::json;

// Yields a shared null for a missing key or a non-object, so lookups can be chained over malformed
// messages without a check at each level. The reference may point into `v` and is good only while
// `v` lives.
const json& member(const json& v, std::string_view key) {
  static const json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

std::string text_or(const json& v, std::string_view fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::vector<std::string> keys_of(const json& v) {
  std::vector<std::string> out;
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

json presence_event(const RtRoom& room) {
  return {{"type", "presence"}, {"org", room.org}, {"room", room.name}, {"members", room.members}};
}

// A sender the server vouches for: one of the room's presence keys.
bool vouched(const RtRoom& room, const json& from) {
  // The match is exact, and a `from` that is no string fails. So does a sender whose key no
  // presence message has brought yet.
  return from.is_string() &&
         std::find(room.members.begin(), room.members.end(), from.get<std::string>()) != room.members.end();
}

}  // namespace

// The ranges are spelled out so that the locale has no say. "wb:" alone fails, and the longest
// valid name has 3 + 64 = 67 characters.
bool rt_room_valid(std::string_view room) {
  if (!room.starts_with("wb:")) return false;
  std::string_view rest = room.substr(3);
  if (rest.empty() || rest.size() > 64) return false;
  return std::all_of(rest.begin(), rest.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

bool rt_org_valid(std::string_view org) {
  // The bytes are taken as unsigned char because std::isxdigit is undefined for most negative
  // values.
  return org.size() == 36 && std::all_of(org.begin(), org.end(), [](unsigned char c) {
           return std::isxdigit(c) || c == '-';
         });
}

std::string rt_topic(std::string_view org, std::string_view room) { return fmt::format("realtime:{}:{}", org, room); }

// `ref` equals `join_ref` here, so the reply can be told from replies to later frames. With `self`
// and `ack` false the server neither echoes the client's own broadcasts nor confirms them.
json realtime_join_message(const RtRoom& room, std::string_view access_token, std::string_view presence_key) {
  json config = {{"broadcast", {{"self", false}, {"ack", false}}},
                 {"presence", {{"key", std::string(presence_key)}, {"enabled", true}}},
                 {"private", true}};
  return {{"topic", room.topic},
          {"event", "phx_join"},
          {"ref", room.join_ref},
          {"join_ref", room.join_ref},
          {"payload", {{"config", config}, {"access_token", std::string(access_token)}}}};
}

json rt_leave_frame(const RtRoom& room, std::string_view ref) {
  return {{"topic", room.topic}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", std::string(ref)},
          {"join_ref", room.join_ref}};
}

json rt_broadcast_frame(const RtRoom& room, std::string_view event, const json& payload) {
  return {{"topic", room.topic},
          {"event", "broadcast"},
          {"payload", {{"type", "broadcast"}, {"event", std::string(event)}, {"payload", payload}}},
          {"ref", nullptr},
          {"join_ref", room.join_ref}};
}

// The topic is no room's, so the reply to a heartbeat ends at the topic lookup in
// realtime_handle_inbound.
json rt_heartbeat_frame(std::string_view ref) {
  return {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", std::string(ref)}};
}

json rt_access_token_frame(const RtRoom& room, std::string_view ref, std::string_view token) {
  return {{"topic", room.topic},
          {"event", "access_token"},
          {"payload", {{"access_token", std::string(token)}}},
          {"ref", std::string(ref)},
          {"join_ref", room.join_ref}};
}

json rt_track_frame(const RtRoom& room, std::string_view ref, std::uint64_t unix_secs) {
  return {{"topic", room.topic},
          {"event", "presence"},
          {"payload", {{"type", "presence"}, {"event", "track"}, {"payload", {{"at", unix_secs}}}}},
          {"ref", std::string(ref)},
          {"join_ref", room.join_ref}};
}

void rt_answer(const RtReplyChannel& reply, RtJoinReply answer) {
  if (reply) (void)reply->try_send(std::move(answer));
}

void rt_drop_waiters(RtRoom& room) {
  for (auto& w : room.waiters)
    if (w) w->close();
  room.waiters.clear();
}

void realtime_handle_inbound(const RtInboundHooks& hooks, RtRooms& rooms, const json& message) {
  auto found = rooms.find(text_or(member(message, "topic"), ""));
  if (found == rooms.end()) return;
  RtRoom& room = found->second;
  const std::string event = text_or(member(message, "event"), "");
  const json& payload = member(message, "payload");
  auto emit = [&](const json& e) {
    // Calling an empty std::function throws, hence the test.
    if (hooks.emit) hooks.emit(e);
  };
  auto info = [&](const std::string& line) {
    if (hooks.info) hooks.info(line);
  };

  if (event == "phx_reply") {
    const json& ref = member(message, "ref");
    // Leave, token and track frames carry refs of their own, so their replies stop here, as does a
    // reply to a join_ref that a reconnect has replaced.
    if (!ref.is_string() || ref.get<std::string>() != room.join_ref) return;
    if (member(payload, "status") == json("ok")) {
      room.joined = true;
      info("[cloud-rt] joined " + room.name);
      // The answer holds the members known so far, which may be none if presence has yet to
      // arrive.
      for (auto& w : room.waiters) rt_answer(w, room.members);
      room.waiters.clear();
      return;
    }
    std::string reason = text_or(member(member(payload, "response"), "reason"), "denied");
    for (auto& w : room.waiters) rt_answer(w, "realtime_denied: " + reason);
    room.waiters.clear();
    // Erased last, since `room` refers into this entry. With the entry gone, a reconnect does not
    // ask for the refused room again.
    rooms.erase(found);
    return;
  }
  if (event == "presence_state") {
    room.members = keys_of(payload);
    std::sort(room.members.begin(), room.members.end());
    emit(presence_event(room));
    return;
  }
  if (event == "presence_diff") {
    // The set keeps the list ascending and free of duplicates: a, c with b joining and c leaving
    // becomes a, b.
    std::set<std::string> members(room.members.begin(), room.members.end());
    for (const auto& k : keys_of(member(payload, "joins"))) members.insert(k);
    for (const auto& k : keys_of(member(payload, "leaves"))) members.erase(k);
    room.members.assign(members.begin(), members.end());
    emit(presence_event(room));
    return;
  }
  if (event != "broadcast") return;
  const json& inner_event = member(payload, "event");
  const json& inner = member(payload, "payload");
  if (!inner_event.is_string()) return;
  const json& from = member(inner, "from");
  // `from` is the sender's own claim; only a presence key of the room is vouched for.
  if (inner_event == "typing") {
    emit({{"type", "typing"}, {"org", room.org}, {"room", room.name}, {"from", from},
          {"fromVerified", vouched(room, from)}, {"typing", member(inner, "typing")}});
    return;
  }
  if (inner_event == "msg") {
    const json& data = member(inner, "data");
    const json& els = member(data, "els");
    info(fmt::format("[cloud-rt] rx {} kind={} items={}", room.name, text_or(member(data, "t"), "-"),
                     els.is_array() ? els.size() : 0));
    emit({{"type", "message"}, {"org", room.org}, {"room", room.name}, {"from", from},
          {"fromVerified", vouched(room, from)}, {"data", data}});
  }
}

}  // namespace novra::cloud
