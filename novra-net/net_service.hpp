#pragma once
// The running studio VPN: the gateway it feeds, the watched state, the
// tunnel helper's session and the supervisor that keeps it up. The
// supervisor is an owned thread; it starts every helper itself, so the
// helper's death signal is tied to a thread that lives exactly as long as
// the VPN is on, and it is stopped and joined by shutdown_helper.
//
// Each supervisor cycle, every 2 s: a helper that stopped is restarted after
// a back-off of 1, 2, 4 ... 30 s; a handshake younger than 181 s with a team
// server that answers through the tunnel is connected (the server is probed
// again every 30 s); a handshake that went stale while connected is
// reconnecting; one that stays stale more than 15 s after the last change is
// blocked. With keepalive 0 the tunnel only handshakes when traffic flows, so
// the probe is what brings it up and it runs on a stale handshake too.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "novra-net/gateway_state.hpp"
#include "novra-net/helper_session.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/server_probe.hpp"
#include "novra-net/vpn_state.hpp"
#include "platform/abort_signal.hpp"
#include "platform/clock.hpp"

namespace novra::net {

inline constexpr auto kPollInterval = std::chrono::seconds(2);
inline constexpr std::int64_t kLiveLimitSec = 181;
inline constexpr auto kReverifyInterval = std::chrono::seconds(30);
inline constexpr auto kBlockedGrace = std::chrono::seconds(15);
inline constexpr auto kFirstBackoff = std::chrono::seconds(1);
inline constexpr auto kMaxBackoff = std::chrono::seconds(30);

struct NetServiceOptions {
  std::filesystem::path helper_path;
  LineSink helper_log;
  SecretSink register_secret;
  // The supervisor's pauses, its instants and the helper's reply wait follow
  // this clock; the steady clock when null.
  platform::Clock* clock = nullptr;
  std::chrono::milliseconds reply_wait = kHelperReplyWait;
  std::chrono::milliseconds probe_limit = kProbeLimit;
};

class NetService {
 public:
  NetService(std::shared_ptr<GatewayState> gateway, std::uint16_t listen_port, NetServiceOptions options);
  // Stops the supervisor and the helper without the courtesy request.
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::shared_ptr<GatewayState>& gateway() const { return gateway_; }
  std::uint16_t listen_port() const { return listen_port_; }
  const std::filesystem::path& helper_path() const { return options_.helper_path; }
  VpnStateWatch& state() { return state_; }
  std::shared_ptr<HelperSession> helper() const;

  // Switches the VPN off, or (re)starts the helper with the stored
  // configuration and `server_url` as the probe's target.
  [[nodiscard]] std::expected<void, NetError> start(bool enabled, const TunnelKeyStore& keys,
                                                    const std::string& server_url);
  // Stops the supervisor, clears the gateway's dialer, asks the helper to
  // shut down and ends it.
  void shutdown_helper();
  // After a network change: the helper rebinds and drops its connections.
  void rebind();

  // Where the supervisor waits now (nullopt while it works) and how many
  // waits it began: lets tests move an injected clock exactly.
  std::optional<platform::Clock::time_point> supervisor_waiting_until() const;
  std::uint64_t supervisor_waits() const { return waits_.load(); }

 private:
  class Supervisor;
  void store_helper(std::shared_ptr<HelperSession> session);
  HelperLaunch launch() const;

  std::shared_ptr<GatewayState> gateway_;
  std::uint16_t listen_port_;
  NetServiceOptions options_;
  platform::Clock& clock_;
  VpnStateWatch state_;
  mutable std::mutex helper_mutex_;  // guards helper_; held across rebind's requests
  std::shared_ptr<HelperSession> helper_;
  std::mutex supervisor_mutex_;  // guards supervisor_; taken before helper_mutex_
  std::unique_ptr<Supervisor> supervisor_;
  mutable std::mutex wait_mutex_;  // guards waiting_until_
  std::optional<platform::Clock::time_point> waiting_until_;
  std::atomic<std::uint64_t> waits_{0};
};

}  // namespace novra::net
