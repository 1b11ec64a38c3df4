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
// Receives every IP packet the stack sends out of the interface. Called with
// the core lock held: it must not call back into the stack.
using PacketOutput = std::function<void(std::span<const std::uint8_t>)>;

class UserStack {
 public:
  // Fails when another stack exists or the interface cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<UserStack>, TunnelError> create(
      const std::vector<IpAddress>& addresses, const std::vector<IpAddress>& dns, int mtu, PacketOutput output);
  ~UserStack();
  UserStack(const UserStack&) = delete;
  UserStack& operator=(const UserStack&) = delete;

  // One IP packet that arrived through the tunnel.
  void input(std::span<const std::uint8_t> packet);

  [[nodiscard]] std::expected<std::unique_ptr<StackConnection>, TunnelError> dial_tcp(const IpAddress& address,
                                                                                    std::uint16_t port,
                                                                                    Deadline deadline);
  // The addresses of `name` of the given family (A when !v6) from the
  // interface's DNS servers.
  [[nodiscard]] std::expected<std::vector<IpAddress>, TunnelError> lookup(const std::string& name, bool v6,
                                                                          Deadline deadline);
  const std::vector<IpAddress>& dns_servers() const { return dns_; }

 private:
  UserStack(std::vector<IpAddress> addresses, std::vector<IpAddress> dns, int mtu, PacketOutput output);
  void run_timers(std::stop_token stop);

  std::vector<IpAddress> addresses_;
  std::vector<IpAddress> dns_;
  int mtu_;
  PacketOutput output_;
  std::unique_ptr<netif> netif_;
  std::condition_variable_any wake_;
  std::jthread timers_;  // lwIP's timers; stopped and joined first in the destructor
};

}  // namespace novra::tunnel::stack
