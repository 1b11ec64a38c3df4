#pragma once
// The app's side of the tunnel helper's control channel: the helper runs as
// a child in its own process group that dies with us (PR_SET_PDEATHSIG), is
// stopped through a pidfd, gets one JSON request per line on its standard
// input and answers on its standard output; its standard error lines go to
// the log. Requests of one session are numbered from 1 and may wait side by
// side, each for its own reply.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "novra-net/key_store.hpp"
#include "novra-net/net_error.hpp"
#include "novra-net/tunnel_config.hpp"
#include "novra-net/tunnel_dialer.hpp"
#include "novra-tunnel/wire/helper_request.hpp"
#include "platform/child_group.hpp"
#include "platform/clock.hpp"

namespace novra::net {

using LineSink = std::function<void(std::string_view)>;

inline constexpr std::int64_t kHelperProtocol = 1;
inline constexpr auto kHelperReplyWait = std::chrono::seconds(20);

struct HelperLaunch {
  std::filesystem::path helper_path;
  LineSink helper_log;          // each standard-error line, without its ending
  SecretSink register_secret;   // the session token goes here before it is sent
  platform::Clock* clock = nullptr;  // the reply wait's clock; the steady clock when null
  std::chrono::milliseconds reply_wait = kHelperReplyWait;
};

class HelperSession {
 public:
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // Cleared once the helper's standard output has ended.
  bool alive() const { return alive_.load(); }
  std::shared_ptr<HelperDialer> dialer() const;
  pid_t pid() const { return pid_; }

  // Adds the next id, writes the line and waits for the reply with `ok` true.
  [[nodiscard]] std::expected<nlohmann::json, NetError> request(tunnel::wire::HelperRequest request);

 private:
  friend std::expected<std::shared_ptr<HelperSession>, NetError> helper_start(const HelperLaunch&, const TunnelConfig&);
  struct Slot {
    std::mutex mutex;  // guards reply and dropped
    std::condition_variable ready;
    std::optional<nlohmann::json> reply;
    bool dropped = false;
  };
  HelperSession() = default;
  void read_stdout(int fd);
  void drop_pending();
  void stop_process();

  platform::Clock* clock_ = nullptr;
  std::chrono::milliseconds reply_wait_{};
  platform::ChildGroup group_;
  pid_t pid_ = -1;
  platform::UniqueFd pidfd_;
  std::mutex stdin_mutex_;  // guards stdin_; one request line at a time
  platform::UniqueFd stdin_;
  std::mutex pending_mutex_;  // guards pending_; never held across a wait
  std::map<std::int64_t, std::shared_ptr<Slot>> pending_;
  std::atomic<bool> alive_{true};
  std::atomic<std::int64_t> next_id_{1};
  mutable std::mutex dialer_mutex_;  // guards dialer_
  std::shared_ptr<HelperDialer> dialer_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

// Starts the helper, says hello with a new token and our pid, and brings the
// tunnel up with `config`. Everything started is stopped again on failure.
[[nodiscard]] std::expected<std::shared_ptr<HelperSession>, NetError> helper_start(const HelperLaunch& launch,
                                                                                   const TunnelConfig& config);

tunnel::wire::TunnelConfig wire_tunnel_config(const TunnelConfig& config);

}  // namespace novra::net
