/*
 * Runs the realtime connection on one background thread, started on demand.
 * RealtimeService::ensure hands out a command channel with a Worker behind it; the worker
 * alternates between serving commands and reading the socket, and ends when it has had no room for
 * kRtIdleEnd or when stop() closes the channel. The rooms outlive a connection: when it is lost,
 * the worker connects again and joins them anew. Rooms, socket and token belong to the worker's
 * thread and need no lock, while the service's slot, thread and stop flag are guarded by its
 * mutex.
 */
#include "novra-cloud/realtime_worker.hpp"

#include <fmt/format.h>

#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/realtime_socket.hpp"
#include "novra-core/try.hpp"

namespace novra::cloud {

namespace {

using nlohmann::json;
using Clock = platform::Clock;

class Worker {
 public:
  Worker(RealtimeEnv& env, RealtimeService& service, std::shared_ptr<RtCommandChannel> commands)
      : env_(env), service_(service), commands_(std::move(commands)), reconnect_at_(env.clock->now()) {}

  void run() {
    while (turn()) {
    }
    // The end: no close message, every waiting join sees its channel closed.
    socket_.reset();
    for (auto& [topic, room] : rooms_) rt_drop_waiters(room);
    rooms_.clear();
    // Closed before it is emptied, and only then taken out of the slot, so that a join already
    // queued still has its reply closed.
    commands_->close();
    // Commands that came too late go with the channel; their joins hear so at once.
    while (auto late = commands_->try_recv())
      if (auto* join = std::get_if<RtJoin>(&*late); join && join->reply) join->reply->close();
    service_.clear(commands_);
  }

 private:
  Clock::time_point now() const { return env_.clock->now(); }
  // Counts across rooms and connections and never restarts within a worker, so a late reply cannot
  // match a newer join.
  std::string next_ref() { return std::to_string(++next_ref_); }
  void info(const std::string& line) {
    if (env_.info) env_.info(line);
  }
  void warn(const std::string& line) {
    if (env_.warn) env_.warn(line);
  }

  // A write that fails or runs out of time loses the connection and counts
  // as a failed attempt for the next connect.
  bool send(const json& frame) {
    if (!socket_) return false;
    if (socket_->send_text(frame.dump(), env_.step_limit)) return true;
    warn("[cloud-rt] socket closed: write failed");
    socket_.reset();
    reconnect_at_ = now() + kRtRetryAfterFailure;
    return false;
  }

  // False when the worker is to end.
  bool turn() {
    // Without rooms the worker can sleep on the channel; with rooms it must not block there, as
    // the socket needs reading.
    if (rooms_.empty()) {
      if (socket_) {
        socket_->close(env_.step_limit);
        socket_.reset();
      }
      auto command = commands_->recv(now() + kRtIdleEnd);
      if (!command) return false;
      serve(std::move(*command));
    } else if (auto command = commands_->try_recv()) {
      serve(std::move(*command));
    } else if (command.error() == platform::ChannelError::closed) {
      return false;
    }
    // The queue is emptied before the socket is used, so joins sent together are all in rooms_
    // when connect() runs.
    for (;;) {
      auto command = commands_->try_recv();
      if (!command) {
        if (command.error() == platform::ChannelError::closed) return false;
        break;
      }
      serve(std::move(*command));
    }
    if (rooms_.empty()) return true;
    if (!socket_) {
      if (now() < reconnect_at_) {
        // A short sleep rather than the whole delay, so commands are still served while waiting to
        // reconnect.
        std::this_thread::sleep_for(kRtReadWait);
        return true;
      }
      if (!connect()) return true;
    }
    if (now() - last_heartbeat_ >= kRtHeartbeat) {
      last_heartbeat_ = now();
      if (!send(rt_heartbeat_frame(next_ref()))) return true;
      renew_token();
      // renew_token() writes too, and a failed write leaves no socket to read from.
      if (!socket_) return true;
    }
    RtSocket::Read r = socket_->read(kRtReadWait);
    switch (r.kind) {
      case RtSocket::ReadKind::text: {
        // With exceptions off, bad JSON comes back as a discarded value and is skipped.
        json message = json::parse(r.text, nullptr, false);
        if (!message.is_discarded()) realtime_handle_inbound(inbound_hooks(), rooms_, message);
        // The message may have been the reply that joined a room, which can now announce its
        // presence.
        track_presence();
        break;
      }
      case RtSocket::ReadKind::close:
        socket_.reset();
        reconnect_at_ = now() + kRtRetryAfterClose;
        break;
      case RtSocket::ReadKind::error:
        warn("[cloud-rt] socket closed: " + r.text);
        socket_.reset();
        reconnect_at_ = now() + kRtRetryAfterClose;
        break;
      case RtSocket::ReadKind::timeout:
      case RtSocket::ReadKind::other:
        break;
    }
    return true;
  }

  RtInboundHooks inbound_hooks() {
    return RtInboundHooks{env_.emit, [this](std::string_view line) { info(std::string(line)); }};
  }

  // Map entries keep their address while others are erased, so serve_leave can erase as it walks
  // this list.
  std::vector<RtRoom*> rooms_named(const std::string& name) {
    std::vector<RtRoom*> out;
    for (auto& [topic, room] : rooms_)
      if (room.name == name) out.push_back(&room);
    return out;
  }

  void serve(RtCommand command) {
    if (auto* join = std::get_if<RtJoin>(&command)) return serve_join(*join);
    if (auto* leave = std::get_if<RtLeave>(&command)) return serve_leave(*leave);
    serve_send(std::get<RtSend>(command));
  }

  // A joined room answers at once, a join under way gains another waiter, and an unknown topic
  // becomes a new room. Without a socket no frame is sent here; connect() sends one for each room
  // later.
  void serve_join(RtJoin& join) {
    std::string topic = rt_topic(join.org, join.room);
    if (auto it = rooms_.find(topic); it != rooms_.end()) {
      if (it->second.joined) return rt_answer(join.reply, it->second.members);
      it->second.waiters.push_back(std::move(join.reply));
      return;
    }
    RtRoom room;
    room.org = join.org;
    room.name = join.room;
    room.topic = topic;
    room.join_ref = next_ref();
    room.waiters.push_back(std::move(join.reply));
    room.created = ++created_;
    auto& inserted = rooms_.emplace(topic, std::move(room)).first->second;
    if (socket_) (void)send(realtime_join_message(inserted, access_token_, user_id_));
  }

  // Goes by name alone, so the room is left for each company that has it. The entry is removed
  // without waiting for the server's reply.
  void serve_leave(const RtLeave& leave) {
    for (RtRoom* room : rooms_named(leave.room)) {
      if (socket_) (void)send(rt_leave_frame(*room, next_ref()));
      rt_drop_waiters(*room);
      rooms_.erase(room->topic);
    }
  }

  // A room name joined for several companies goes to the one joined last.
  void serve_send(const RtSend& s) {
    // With entries created as 3 and 5 the target is 5. If that one is not joined the message is
    // dropped; it is neither queued nor sent to 3.
    RtRoom* target = nullptr;
    for (RtRoom* room : rooms_named(s.room))
      if (!target || room->created > target->created) target = room;
    if (!target || !socket_ || !target->joined) return;
    const json& data = s.payload.is_object() && s.payload.contains("data") ? s.payload["data"] : json();
    std::string kind = data.is_object() && data.contains("t") && data["t"].is_string() ? data["t"].get<std::string>()
                                                                                       : s.event;
    std::size_t items = data.is_object() && data.contains("els") && data["els"].is_array() ? data["els"].size() : 0;
    if (kind != "ptr") info(fmt::format("[cloud-rt] tx {} kind={} items={}", s.room, kind, items));
    (void)send(rt_broadcast_frame(*target, s.event, s.payload));
  }

  std::expected<void, core::ApiError> try_connect() {
    std::shared_ptr<CloudContext> cloud = env_.cloud ? env_.cloud() : nullptr;
    if (!cloud) return std::unexpected(core::api_error_invalid_state("cloud:not_signed_in: sign in to Novra Cloud"));
    CloudEndpoint endpoint = cloud->endpoint();
    auto token = TRY(cloud_access_token(*cloud));
    auto user = TRY(cloud->current_user_id());
    RtEndpoint at = rt_endpoint(env_.address.value_or(endpoint.base_url), env_.ca_file);
    std::string target = fmt::format("/realtime/v1/websocket?apikey={}&vsn=1.0.0", endpoint.publishable_key);
    auto socket = TRY(RtSocket::connect(at, target, env_.step_limit));
    // The members change only once the socket is up, so a failed attempt leaves the old token and
    // user id in place.
    socket_ = std::move(socket);
    access_token_ = token;
    user_id_ = user;
    last_heartbeat_ = now();
    return {};
  }

  bool connect() {
    auto made = try_connect();
    if (!made) {
      warn("[cloud-rt] connect failed: " + made.error().message);
      // A failed attempt answers the waiting joins but keeps their rooms, so later attempts still
      // try to join them.
      for (auto& [topic, room] : rooms_) {
        for (auto& w : room.waiters) rt_answer(w, "realtime_unreachable: " + made.error().message);
        room.waiters.clear();
      }
      reconnect_at_ = now() + kRtRetryAfterFailure;
      return false;
    }
    for (auto& [topic, room] : rooms_) {
      // A new connection starts with no joins, so both flags fall, and a fresh ref shuts out
      // replies to the old one.
      room.joined = false;
      room.tracked = false;
      room.join_ref = next_ref();
      if (!send(realtime_join_message(room, access_token_, user_id_))) return false;
    }
    return true;
  }

  void renew_token() {
    std::shared_ptr<CloudContext> cloud = env_.cloud ? env_.cloud() : nullptr;
    if (!cloud) return;
    auto token = cloud_access_token(*cloud);
    // On failure the old token stays in use until a later heartbeat tries again.
    if (!token || *token == access_token_) return;
    access_token_ = *token;
    for (auto& [topic, room] : rooms_)
      if (room.joined && !send(rt_access_token_frame(room, next_ref(), access_token_))) return;
  }

  void track_presence() {
    for (auto& [topic, room] : rooms_) {
      if (!room.joined || room.tracked) continue;
      // Set before the write: if that fails the connection is gone and connect() clears the flag.
      room.tracked = true;
      if (!send(rt_track_frame(room, next_ref(), unix_now_secs()))) return;
    }
  }

  RealtimeEnv& env_;
  RealtimeService& service_;
  std::shared_ptr<RtCommandChannel> commands_;
  RtRooms rooms_;
  std::unique_ptr<RtSocket> socket_;
  std::string access_token_;
  std::string user_id_;
  Clock::time_point last_heartbeat_{};
  Clock::time_point reconnect_at_;
  std::uint64_t next_ref_ = 0;
  std::uint64_t created_ = 0;
};

}  // namespace

std::optional<std::string> realtime_build_address() {
  std::string_view address = NOVRA_REALTIME_URL;
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

std::optional<std::filesystem::path> realtime_build_ca_file() {
  std::string_view file = NOVRA_REALTIME_CA_FILE;
  if (file.empty()) return std::nullopt;
  return std::filesystem::path(file);
}

RealtimeService::RealtimeService(RealtimeEnv env) : env_(std::move(env)) {}

// The thread uses env_ and this object, so it has to end before they do.
RealtimeService::~RealtimeService() { stop(); }

std::shared_ptr<RtCommandChannel> RealtimeService::ensure() {
  std::thread ended;
  std::shared_ptr<RtCommandChannel> channel;
  {
    // Held while the worker starts, so two commands never start two.
    std::lock_guard lock(mutex_);
    // A worker that is already there is reused, and once stopped no new one starts, so the result
    // may be null.
    if (slot_ || stopped_) return slot_;
    // Moved out first, since assigning to a std::thread that is still joinable ends the program.
    ended = std::move(thread_);
    slot_ = std::make_shared<RtCommandChannel>(RtCommandChannel::unbounded, *env_.clock);
    thread_ = std::thread([this, channel = slot_] {
      pthread_setname_np(pthread_self(), "cloud-rt");
      Worker(env_, *this, channel).run();
    });
    channel = slot_;
  }
  // The worker before has closed its channel and is at its very end; it may
  // still be waiting for the lock to empty the slot, so it is joined here.
  if (ended.joinable()) ended.join();
  return channel;
}

std::shared_ptr<RtCommandChannel> RealtimeService::current() {
  std::lock_guard lock(mutex_);
  return slot_;
}

void RealtimeService::clear(const std::shared_ptr<RtCommandChannel>& channel) {
  std::lock_guard lock(mutex_);
  if (slot_ == channel) slot_.reset();
}

void RealtimeService::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (slot_) slot_->close();
    worker = std::move(thread_);
  }
  // Joined outside the lock, because the worker's last act is clear(), which takes it. A second
  // call finds no thread to join.
  if (worker.joinable()) worker.join();
}

}  // namespace novra::cloud
