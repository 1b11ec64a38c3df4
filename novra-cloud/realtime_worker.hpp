#pragma once
// The one realtime connection of the program and the worker thread that
// owns it, its rooms and its reference counter. Commands reach the worker
// only as RtCommand messages on an unbounded channel; the service holds the
// channel's sending end (the command slot) and owns the thread: a worker that
// ends by itself (30 s idle) is joined by the next start or by stop().
// Heartbeats, token renewal and reconnect delays read the injectable clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/realtime_rooms.hpp"

namespace novra::cloud {

inline constexpr std::chrono::seconds kRtIdleEnd{30};
inline constexpr std::chrono::seconds kRtHeartbeat{25};
inline constexpr std::chrono::seconds kRtRetryAfterFailure{2};
inline constexpr std::chrono::seconds kRtRetryAfterClose{1};
inline constexpr std::chrono::milliseconds kRtReadWait{50};
inline constexpr std::chrono::seconds kRtJoinWait{10};

struct RtJoin {
  RtReplyChannel reply;
  std::string org;
  std::string room;
};
struct RtLeave {
  std::string room;
};
struct RtSend {
  std::string room;
  nlohmann::json payload;
  std::string event;  // "msg" or "typing"
};
using RtCommand = std::variant<RtJoin, RtLeave, RtSend>;
using RtCommandChannel = platform::Channel<RtCommand>;

struct RealtimeEnv {
  std::function<std::shared_ptr<CloudContext>()> cloud;
  std::function<void(const nlohmann::json& event)> emit;  // "cloud-rt" to every web view
  std::function<void(std::string_view line)> info;
  std::function<void(std::string_view line)> warn;
  platform::Clock* clock = &platform::steady_clock();
  // The realtime service's base address when it is not the cloud's own
  // ("https://host[:port]"); the CA file trusted in place of the system's
  // roots when set (a private deployment, a test CA).
  std::optional<std::string> address;
  std::optional<std::filesystem::path> ca_file;
  // The limit of each connect step (resolve, TCP, TLS, WebSocket) and of each write.
  std::chrono::milliseconds step_limit{10000};
};

// The address and CA file of the build (NOVRA_REALTIME_URL,
// NOVRA_REALTIME_CA_FILE), or none.
std::optional<std::string> realtime_build_address();
std::optional<std::filesystem::path> realtime_build_ca_file();

class RealtimeService {
 public:
  explicit RealtimeService(RealtimeEnv env);
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  // The running worker's channel, starting a worker when none runs.
  std::shared_ptr<RtCommandChannel> ensure();
  // The running worker's channel, or none.
  std::shared_ptr<RtCommandChannel> current();
  // Empties the slot when it still holds `channel` (a worker that ended).
  void clear(const std::shared_ptr<RtCommandChannel>& channel);
  // Ends the worker and joins it; no worker starts afterwards.
  void stop();

 private:
  RealtimeEnv env_;
  std::mutex mutex_;  // guards slot_, thread_ and stopped_
  std::shared_ptr<RtCommandChannel> slot_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace novra::cloud
