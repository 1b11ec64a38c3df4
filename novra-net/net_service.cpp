#include "novra-net/net_service.hpp"

#include <future>

#include "novra-net/vpn_state.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::net {

namespace wire = tunnel::wire;
using Instant = platform::Clock::time_point;

class NetService::Supervisor {
 public:
  Supervisor(NetService& service, TunnelConfig config, ProbeTarget probe)
      : service_(service), config_(std::move(config)), probe_(std::move(probe)), abort_(service.clock_) {}
  ~Supervisor() { join(); }

  // Starts the thread, which starts the first helper; answers its outcome.
  [[nodiscard]] std::expected<void, NetError> begin() {
    std::promise<std::expected<void, NetError>> started;
    auto outcome = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(std::move(started)); });
    return outcome.get();
  }
  void abort() { abort_.abort(); }
  // The thread that started the helpers outlives them: its end would send
  // the helper its death signal before a shutdown request could reach it.
  void join() {
    abort_.abort();
    {
      std::lock_guard lock(release_mutex_);
      released_ = true;
    }
    release_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Seconds = std::chrono::seconds;

  bool wait(platform::Clock::duration d) {
    platform::AbortSignal signal = abort_.signal();
    Instant until = service_.clock_.now() + d;
    {
      std::lock_guard lock(service_.wait_mutex_);
      service_.waiting_until_ = until;
    }
    service_.waits_.fetch_add(1);
    bool slept = signal.sleep_until(until);
    std::lock_guard lock(service_.wait_mutex_);
    service_.waiting_until_.reset();
    return slept && !signal.aborted();
  }

  Instant now() const { return service_.clock_.now(); }

  void set(VpnStateCode code, std::optional<NetError> error, std::optional<PeerStatus> peer) {
    set_vpn_state(service_.state_, code, std::move(error), peer);
  }

  // Stores the session unless the VPN was switched off meanwhile.
  bool adopt(std::shared_ptr<HelperSession> session) {
    std::lock_guard lock(service_.helper_mutex_);
    if (abort_.aborted()) return false;
    service_.helper_ = std::move(session);
    return true;
  }

  void run(std::promise<std::expected<void, NetError>> started) {
    auto first = helper_start(service_.launch(), config_);
    if (!first) {
      started.set_value(std::unexpected(first.error()));
      return;
    }
    adopt(std::move(*first));
    started.set_value({});
    last_change_ = now();
    while (wait(kPollInterval)) cycle();
    std::unique_lock lock(release_mutex_);
    release_.wait(lock, [this] { return released_; });
  }

  std::optional<PeerStatus> read_status(HelperSession& session) {
    auto reply = session.request({.op = "status"});
    if (!reply) return std::nullopt;
    auto status = reply->find("status");
    if (status == reply->end() || !status->is_object()) return std::nullopt;
    PeerStatus peer;
    for (auto [key, field] : {std::pair{"handshakeAgeSec", &peer.handshakeAgeSec}, std::pair{"rxBytes", &peer.rxBytes},
                              std::pair{"txBytes", &peer.txBytes}}) {
      auto v = status->find(key);
      if (v == status->end() || !v->is_number_integer()) return std::nullopt;
      if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      *field = v->get<std::int64_t>();
    }
    return peer;
  }

  bool probe_fresh_enough() const {
    return last_verified_ && std::chrono::duration_cast<Seconds>(now() - *last_verified_) < kReverifyInterval;
  }

  // Probes; when the server answered the gateway has the tunnel and the
  // state is connected, otherwise nothing has changed.
  [[nodiscard]] std::expected<void, NetError> probe(HelperSession& session, VpnStateCode current,
                                                    const std::optional<PeerStatus>& peer) {
    last_verified_ = now();
    auto dialer = session.dialer();
    auto answered = probe_server(*dialer, probe_, service_.options_.probe_limit);
    if (!answered) return answered;
    if (current != VpnStateCode::connected) gateway_set_tunnel(*service_.gateway_, dialer);
    set(VpnStateCode::connected, std::nullopt, peer);
    return {};
  }

  void cycle() {
    std::shared_ptr<HelperSession> session = service_.helper();
    if (!session || !session->alive()) {
      restart();
      return;
    }
    backoff_ = kFirstBackoff;
    std::optional<PeerStatus> peer = read_status(*session);
    std::int64_t age = peer ? peer->handshakeAgeSec : -1;
    VpnStateCode current = service_.state_.get().state;
    bool fresh = static_cast<std::uint64_t>(age) < static_cast<std::uint64_t>(kLiveLimitSec);
    if (fresh) {
      if (current == VpnStateCode::connected && probe_fresh_enough()) {
        set(VpnStateCode::connected, std::nullopt, peer);
        return;
      }
      if (auto answered = probe(*session, current, peer); !answered) {
        gateway_set_tunnel(*service_.gateway_, nullptr);
        last_change_ = now();
        set(VpnStateCode::blocked, answered.error(), peer);
      }
      return;
    }
    if (current == VpnStateCode::connected) {
      gateway_set_tunnel(*service_.gateway_, nullptr);
      last_change_ = now();
      set(VpnStateCode::reconnecting, std::nullopt, peer);
      return;
    }
    // Without keepalives only traffic makes the tunnel handshake: the probe
    // is that traffic. Its failure only means no handshake yet, so the grace
    // below still decides when the VPN counts as blocked.
    if (config_.keepalive == 0 && probe(*session, current, peer)) return;
    if (now() - last_change_ > kBlockedGrace)
      set(VpnStateCode::blocked, NetError::tunnel_unavailable("the VPN server didn't answer"), peer);
  }

  void restart() {
    gateway_set_tunnel(*service_.gateway_, nullptr);
    set(VpnStateCode::blocked, NetError::helper_crashed("restarting"), std::nullopt);
    if (!wait(backoff_)) return;
    backoff_ = std::min<platform::Clock::duration>(backoff_ * 2, kMaxBackoff);
    auto started = helper_start(service_.launch(), config_);
    if (!started) {
      set(VpnStateCode::blocked, started.error(), std::nullopt);
      return;
    }
    if (!adopt(std::move(*started))) return;
    last_change_ = now();
    last_verified_.reset();
    set(VpnStateCode::starting, std::nullopt, std::nullopt);
  }

  NetService& service_;
  TunnelConfig config_;
  ProbeTarget probe_;
  platform::AbortSource abort_;
  std::mutex release_mutex_;  // guards released_
  std::condition_variable release_;
  bool released_ = false;
  std::thread thread_;
  Instant last_change_{};
  std::optional<Instant> last_verified_;
  platform::Clock::duration backoff_ = kFirstBackoff;
};

NetService::NetService(std::shared_ptr<GatewayState> gateway, std::uint16_t listen_port, NetServiceOptions options)
    : gateway_(std::move(gateway)),
      listen_port_(listen_port),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::steady_clock()) {}

NetService::~NetService() {
  std::unique_ptr<Supervisor> supervisor;
  {
    std::lock_guard lock(supervisor_mutex_);
    supervisor = std::move(supervisor_);
  }
  if (supervisor) supervisor->abort();
  std::shared_ptr<HelperSession> session;
  {
    std::lock_guard lock(helper_mutex_);
    session = std::move(helper_);
  }
  session.reset();
  supervisor.reset();
  state_.close();
}

std::shared_ptr<HelperSession> NetService::helper() const {
  std::lock_guard lock(helper_mutex_);
  return helper_;
}

HelperLaunch NetService::launch() const {
  return HelperLaunch{.helper_path = options_.helper_path,
                      .helper_log = options_.helper_log,
                      .register_secret = options_.register_secret,
                      .clock = &clock_,
                      .reply_wait = options_.reply_wait};
}

std::optional<platform::Clock::time_point> NetService::supervisor_waiting_until() const {
  std::lock_guard lock(wait_mutex_);
  return waiting_until_;
}

void NetService::shutdown_helper() {
  std::unique_ptr<Supervisor> supervisor;
  {
    std::lock_guard lock(supervisor_mutex_);
    supervisor = std::move(supervisor_);
  }
  if (supervisor) supervisor->abort();
  gateway_set_tunnel(*gateway_, nullptr);
  {
    std::lock_guard lock(helper_mutex_);
    if (helper_) {
      (void)helper_->request({.op = "shutdown"});
      helper_.reset();
    }
  }
  supervisor.reset();  // joins; an aborted supervisor stores no new helper
}

std::expected<void, NetError> NetService::start(bool enabled, const TunnelKeyStore& keys,
                                                const std::string& server_url) {
  if (!enabled) {
    shutdown_helper();
    gateway_->tunnel_required = false;
    gateway_mark_changed(*gateway_);
    set_vpn_state(state_, VpnStateCode::off, std::nullopt, std::nullopt);
    return {};
  }
  auto config = TRY(keys.load());
  auto probe = probe_target_for(server_url);
  if (!probe) return std::unexpected(NetError::conf_invalid("bad server URL " + server_url));
  shutdown_helper();
  gateway_->tunnel_required = true;
  gateway_mark_changed(*gateway_);
  set_vpn_state(state_, VpnStateCode::starting, std::nullopt, std::nullopt);

  std::lock_guard lock(supervisor_mutex_);
  auto supervisor = std::make_unique<Supervisor>(*this, std::move(config), std::move(*probe));
  if (auto started = supervisor->begin(); !started) {
    set_vpn_state(state_, VpnStateCode::blocked, started.error(), std::nullopt);
    return novra::fail(started.error());
  }
  supervisor_ = std::move(supervisor);
  return {};
}

void NetService::rebind() {
  gateway_set_tunnel(*gateway_, nullptr);
  std::lock_guard lock(helper_mutex_);
  if (!helper_) return;
  (void)helper_->request({.op = "rebind"});
  (void)helper_->request({.op = "reset"});
  VpnState current = state_.get();
  if (current.state == VpnStateCode::connected)
    set_vpn_state(state_, VpnStateCode::reconnecting, std::nullopt, current.peer);
}

}  // namespace novra::net
