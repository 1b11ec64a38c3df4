// What the realtime server sends: one Phoenix message, as the worker hands
// it to the rooms once it parsed as JSON. Two joined rooms of one name in
// two companies and a room whose join is still waiting take every message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-cloud/realtime_rooms.hpp"

namespace cloud = novra::cloud;

namespace {

cloud::RtRoom room(const std::string& org, const std::string& name, bool joined, const std::string& join_ref) {
  cloud::RtRoom r;
  r.org = org;
  r.name = name;
  r.topic = cloud::rt_topic(org, name);
  r.join_ref = join_ref;
  r.joined = joined;
  if (!joined) r.waiters.push_back(std::make_shared<novra::platform::Channel<cloud::RtJoinReply>>(4));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json message = nlohmann::json::parse(data, data + size, nullptr, false);
  if (message.is_discarded()) return 0;
  cloud::RtRooms rooms;
  for (auto r : {room("0a1b2c3d-0000-4000-8000-00000000000a", "wb:board", true, "1"),
                 room("0a1b2c3d-0000-4000-8000-00000000000b", "wb:board", true, "3"),
                 room("0a1b2c3d-0000-4000-8000-00000000000a", "wb:notes", false, "5")})
    rooms.emplace(r.topic, std::move(r));
  std::size_t emitted = 0;
  const cloud::RtInboundHooks hooks{.emit = [&](const nlohmann::json& event) { emitted += event.dump().size(); },
                                    .info = [&](std::string_view line) { emitted += line.size(); }};
  cloud::realtime_handle_inbound(hooks, rooms, message);
  for (auto& [topic, r] : rooms) cloud::rt_drop_waiters(r);
  return emitted == static_cast<std::size_t>(-1);
}
