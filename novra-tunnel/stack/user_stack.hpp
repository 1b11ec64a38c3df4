#pragma once
// The user-space TCP/IP stack of the tunnel: lwIP with one virtual
// interface whose packets go to and come from the WireGuard device, driven
// by one thread of its own that runs lwIP's timers. lwIP is one global
// stack per process, so one UserStack exists at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/stack/stack_connection.hpp"
#include "novra-tunnel/tunnel_error.hpp"

struct netif;

namespace novra::tunnel::stack {

using Deadline = std::chrono::steady_clock::time_point;
using Packets = std::span<const std::span<const std::uint8_t>>;

// A batch's place among the batches that several threads hand over at once,
// in the order the stack made them: the receiver may wait for its turn to
// number the batch's messages and again to send them, and does the rest
// beside the other batches. Turns it does not take are taken for it when it
// returns.
class SendTurn {
 public:
  void numbering_turn();
  void numbered();
  void sending_turn();

 private:
  friend class CoreLock;
  explicit SendTurn(std::uint64_t place) : place_(place) {}
  void finish();
  std::uint64_t place_;
  bool numbered_ = false, sending_ = false;
};

// Receives the IP packets the stack sends out of the interface, those made
// under one hold of the core lock together, in order. Called right after the
// lock is let go: it must not call back into the stack.
using PacketOutput = std::function<void(Packets, SendTurn&)>;

class UserStack {
 public:
  // Fails when another stack exists or the interface cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<UserStack>, TunnelError> create(
      const std::vector<IpAddress>& addresses, const std::vector<IpAddress>& dns, int mtu, PacketOutput output);
  ~UserStack();
  UserStack(const UserStack&) = delete;
  UserStack& operator=(const UserStack&) = delete;

  // IP packets that arrived through the tunnel, taken in one hold of the lock.
  void input(Packets packets);

  [[nodiscard]] std::expected<std::unique_ptr<StackConnection>, TunnelError> dial_tcp(const IpAddress& address,
                                                                                    std::uint16_t port,
                                                                                    Deadline deadline);
  // The addresses of `name` of the given family (A when !v6) from the
  // interface's DNS servers.
  [[nodiscard]] std::expected<std::vector<IpAddress>, TunnelError> lookup(const std::string& name, bool v6,
                                                                          Deadline deadline);
  const std::vector<IpAddress>& dns_servers() const { return dns_; }
  // Ends every dial and lookup still waiting (they fail as closed) and
  // refuses new ones; the owner calls it before it waits for them.
  void shut_down();

 private:
  UserStack(std::vector<IpAddress> addresses, std::vector<IpAddress> dns, int mtu, PacketOutput output);
  void run_timers(std::stop_token stop);

  std::vector<IpAddress> addresses_;
  std::vector<IpAddress> dns_;
  int mtu_;
  PacketOutput output_;
  std::unique_ptr<netif> netif_;
  // Under the core lock: the waits of dials and lookups in progress.
  std::set<std::condition_variable*> waiting_;
  bool closing_ = false;
  std::condition_variable_any wake_;
  std::jthread timers_;  // lwIP's timers; stopped and joined first in the destructor
};

}  // namespace novra::tunnel::stack
