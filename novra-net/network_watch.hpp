#pragma once
// Network changes as one calm signal: a route netlink socket reports links
// and addresses coming and going, and once a burst of such notices has been
// quiet for 1.5 s the change action runs once (the VPN service's rebind).
// A notice that arrives while the action runs starts a new quiet period.
// The netlink reader and the loop are owned threads; stopping the watch lets
// a pending action run, then joins both.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/unique_fd.hpp"

namespace novra::net {

inline constexpr auto kNetworkQuietTime = std::chrono::milliseconds(1500);

class NetworkWatch {
 public:
  // The loop alone; notices come from notify(). `clock` must outlive the watch.
  NetworkWatch(std::function<void()> action, platform::Clock& clock = platform::steady_clock());
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Subscribes to the kernel's link and address changes; nothing when the
  // socket cannot be opened (the watch is then simply absent).
  static std::unique_ptr<NetworkWatch> start(std::function<void()> action,
                                             platform::Clock& clock = platform::steady_clock());

  // One notice; never blocks. Dropped once the watch has stopped.
  void notify();
  std::uint64_t actions_run() const { return actions_.load(); }

 private:
  struct Notice {};
  void loop();
  void read_netlink();

  std::function<void()> action_;
  platform::Clock& clock_;
  platform::Channel<Notice> notices_;
  std::atomic<std::uint64_t> actions_{0};
  platform::UniqueFd netlink_;
  platform::UniqueFd wake_;  // an eventfd that stops the netlink reader
  std::thread reader_;
  std::thread loop_;
};

}  // namespace novra::net
