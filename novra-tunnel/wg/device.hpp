#pragma once
// A user-space WireGuard device with one peer: the Noise handshake as
// initiator and responder, cookie replies under load, transport data with
// its replay window, the protocol timers on an injectable clock, roaming of
// the peer's endpoint, and the UAPI key=value set and get texts that
// configure and report it. One owned thread reads the UDP socket and runs
// the timers; packets to send arrive from the network stack's threads.
// Both ways packets move in batches: what the socket holds is read in one
// call and handed to the stack at once, what the stack sends together goes
// out in one call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/noise/cookie.hpp"
#include "novra-tunnel/noise/handshake.hpp"
#include "novra-tunnel/noise/replay_window.hpp"
#include "novra-tunnel/tunnel_error.hpp"
#include "platform/clock.hpp"
#include "platform/unique_fd.hpp"

namespace novra::tunnel::wg {

using LogFn = std::function<void(std::string)>;
using Packets = std::span<const std::span<const std::uint8_t>>;
using PacketSink = std::function<void(Packets)>;

// The order kept between batches that several threads hand to the device
// at once: a batch takes its message numbers in its turn, is sealed beside
// the others, and goes out in its turn again, so that the peer sees the
// datagrams in the order they were made and numbered as they arrive.
class BatchOrder {
 public:
  virtual ~BatchOrder() = default;
  virtual void numbering_turn() = 0;  // waits for the batches before this one to be numbered
  virtual void numbered() = 0;
  virtual void sending_turn() = 0;  // waits for the batches before this one to be sent
};

class Device {
 public:
  // `deliver` receives the IP packets that came through the tunnel, those
  // of one read of the socket together, on the device's thread; `log_error`
  // one text per error message.
  Device(platform::Clock& clock, LogFn log_error, PacketSink deliver, int mtu);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  [[nodiscard]] std::expected<void, TunnelError> ipc_set(std::string_view text);
  [[nodiscard]] std::expected<std::string, TunnelError> ipc_get();
  // Opens the UDP socket and starts the device's thread.
  [[nodiscard]] std::expected<void, TunnelError> up();
  // Opens the UDP socket again (on the same port when it is free).
  [[nodiscard]] std::expected<void, TunnelError> bind_update();
  void close();

  // IP packets from the network stack, each to the peer whose AllowedIPs
  // hold its destination, in order. Never blocks on the network.
  void send_packets(Packets packets, BatchOrder* order = nullptr);
  void send_packet(std::span<const std::uint8_t> packet) { send_packets(Packets(&packet, 1)); }

 private:
  struct Keypair {
    noise::SessionKeys keys;
    platform::Clock::time_point created;
    std::atomic<std::uint64_t> send_counter{0};
    noise::ReplayWindow replay;  // the device thread's alone
  };
  struct Socket {
    platform::UniqueFd fd;
    bool v6 = true;  // a dual-stack IPv6 socket; IPv4 alone where IPv6 is missing
    std::uint16_t port = 0;
    std::atomic<bool> segments{true};  // takes UDP_SEGMENT until the kernel refuses it
  };
  struct Peer {
    noise::Key32 public_key{};
    noise::Key32 preshared{};
    std::optional<sockaddr_in6> endpoint;  // IPv4 as mapped addresses
    int keepalive_seconds = 0;
    std::vector<IpPrefix> allowed;
    std::unique_ptr<noise::Handshake> handshake;
    std::unique_ptr<noise::CookieGenerator> cookies;
    std::shared_ptr<Keypair> current, previous, next;
    std::deque<std::vector<std::uint8_t>> staged;
    std::uint64_t rx_bytes = 0, tx_bytes = 0;
    std::optional<std::chrono::system_clock::time_point> last_handshake;
    // Timers, on the device's clock.
    bool handshake_wanted = false;
    std::optional<platform::Clock::time_point> attempt_started, initiation_sent;
    platform::Clock::duration jitter{};
    std::optional<platform::Clock::time_point> keepalive_due;     // answer received data
    std::optional<platform::Clock::time_point> awaiting_reply_since;  // sent data, nothing back yet
    platform::Clock::time_point last_sent{}, last_received{}, last_keys{};
  };
  struct Outgoing {
    std::shared_ptr<Socket> socket;
    sockaddr_in6 to{};
    std::vector<std::uint8_t> bytes;
  };

  void run(std::stop_token stop);
  void wake();
  std::expected<std::shared_ptr<Socket>, TunnelError> open_socket(std::uint16_t port);
  // One datagram from the socket: what it makes us send goes to `out`, the
  // packet it carries (decrypted in place, in `msg`) to `inbound`.
  void receive(std::span<std::uint8_t> msg, const sockaddr_in6& from, std::vector<Outgoing>& out,
               std::vector<std::span<const std::uint8_t>>& inbound);
  // Timer work due now, as messages to send; mu_ held.
  void due_work(platform::Clock::time_point now, std::vector<Outgoing>& out);
  platform::Clock::time_point next_due(platform::Clock::time_point now) const;
  // Builds an initiation to the peer; mu_ held.
  void initiate(platform::Clock::time_point now, std::vector<Outgoing>& out);
  // Seals `payload` with `kp` into a transport message; mu_ held for the
  // peer's counters.
  Outgoing seal(Peer& p, Keypair& kp, std::span<const std::uint8_t> payload, platform::Clock::time_point now);
  // The two halves of sealing: the message with its number and the plain
  // text in place (mu_ held), and its encryption (no lock needed).
  Outgoing number(Peer& p, Keypair& kp, std::span<const std::uint8_t> payload, platform::Clock::time_point now);
  static void encrypt(Outgoing& o, const Keypair& kp);
  bool usable(const Keypair* kp, platform::Clock::time_point now) const;
  // A finished handshake's keys become the current ones, the old current
  // ones the previous; the handshake timers start over. mu_ held.
  void make_current(Peer& p, std::shared_ptr<Keypair> kp, platform::Clock::time_point now);
  void flush_staged(Peer& p, platform::Clock::time_point now, std::vector<Outgoing>& out);
  void transmit(std::vector<Outgoing>& out);
  std::uint32_t new_index();
  void rebuild_handshake();
  std::expected<void, TunnelError> set_line(std::string_view key, std::string_view value, bool& in_peer);

  platform::Clock& clock_;
  LogFn log_error_;
  PacketSink deliver_;
  int mtu_;
  platform::UniqueFd wake_fd_;
  std::uint64_t clock_subscription_ = 0;

  mutable std::mutex mu_;  // guards everything below
  std::optional<noise::KeyPair> identity_;
  std::unique_ptr<noise::CookieChecker> checker_;
  std::optional<Peer> peer_;
  std::shared_ptr<Socket> socket_;
  std::uint16_t listen_port_ = 0;
  std::deque<platform::Clock::time_point> recent_handshakes_;
  bool pending_update_only_ = false;

  std::jthread thread_;
};

}  // namespace novra::tunnel::wg
