/*
 * Answers the page's join, leave and send commands by posting messages to the realtime worker.
 * Arguments are checked first, then the service is looked up in the managed state, and the message
 * goes into the worker's channel. Only join waits for an answer, through a reply channel it sends
 * along.
 */
#include "src/cloud/realtime_commands.hpp"

#include <fmt/format.h>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"

namespace novra::app::cloud {

namespace {

std::unexpected<Failure> denied(std::string message) {
  return std::unexpected(Failure(core::api_error_permission_denied(message)));
}

std::shared_ptr<RealtimeService> service_of(CommandCall& c) {
  return c.app().state ? c.app().state->get<RealtimeService>() : nullptr;
}

CommandResult join(CommandCall& c) {
  const auto& org = c.get<std::string>("org");
  const auto& room = c.get<std::string>("room");
  if (!rt_org_valid(org) || !rt_room_valid(room)) return denied(fmt::format("cloud-rt: room `{}` is not allowed", room));
  auto service = service_of(c);
  if (!service) return denied("cloud-rt: stopped");
  // Room for one message is enough, as a join gets a single answer: the member list or an error
  // text.
  auto reply = std::make_shared<platform::Channel<RtJoinReply>>(1);
  // Two attempts at most. A failed send means the worker behind that channel is gone, so the
  // channel is cleared and ensure is asked for a new one.
  auto sent = [&] {
    auto channel = service->ensure();
    if (channel && channel->send(RtJoin{reply, org, room})) return true;
    // That worker has ended: a new one takes the join.
    if (channel) service->clear(channel);
    channel = service->ensure();
    return channel && channel->send(RtJoin{reply, org, room}).has_value();
  }();
  if (!sent) return denied("cloud-rt: stopped");
  auto answer = reply->recv_for(kRtJoinWait);
  // Closed after a timeout too, so a late answer does not meet an open channel that nobody reads.
  reply->close();
  if (!answer) return denied("cloud-rt: join timed out");
  if (auto* error = std::get_if<std::string>(&*answer)) return denied(*error);
  return reply_json(nlohmann::json(std::get<std::vector<std::string>>(*answer)));
}

// Uses current and not ensure, so that leaving does not start a worker. With no service or no
// worker there is nothing to leave, and the answer is still null.
CommandResult leave(CommandCall& c) {
  if (auto service = service_of(c))
    if (auto channel = service->current()) (void)channel->send(RtLeave{c.get<std::string>("room")});
  return Reply::null();
}

CommandResult send(CommandCall& c) {
  const auto& room = c.get<std::string>("room");
  if (!rt_room_valid(room)) return denied("cloud-rt: not a whiteboard room");
  std::string from;
  if (c.app().state)
    if (auto cloud = c.app().state->get<CloudContext>())
      if (auto user = cloud->current_user_id()) from = *user;
  std::optional<bool> typing = c.opt<bool>("typing");
  // The event is chosen by the presence of typing, not its value: typing set to false is still
  // sent as a "typing" event.
  RtSend s{room, nlohmann::json::object(), typing ? "typing" : "msg"};
  // The sender comes from the signed-in session, not from the page's arguments, and is empty when
  // there is no user.
  s.payload["from"] = from;
  if (typing)
    s.payload["typing"] = *typing;
  else
    s.payload["data"] = c.get<nlohmann::json>("data");
  auto service = service_of(c);
  auto channel = service ? service->ensure() : nullptr;
  if (!channel || !channel->send(std::move(s))) return denied("cloud-rt: stopped");
  return Reply::null();
}

}  // namespace

void register_cloud_realtime_commands(CommandTable& table) {
  table.add(CommandDef{.name = "cloud_rt_join",
                       .args = {{"org", ArgKind::text}, {"room", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = join});
  table.add(CommandDef{.name = "cloud_rt_leave", .args = {{"room", ArgKind::text}}, .runs = Runs::sync, .body = leave});
  table.add(CommandDef{.name = "cloud_rt_send",
                       .args = {{"room", ArgKind::text},
                                {.key = "data", .kind = ArgKind::json, .null_is_value = true},
                                {"typing", ArgKind::boolean, true}},
                       .runs = Runs::sync,
                       .body = send});
}

}  // namespace novra::app::cloud
