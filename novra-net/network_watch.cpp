#include "novra-net/network_watch.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace novra::net {

NetworkWatch::NetworkWatch(std::function<void()> action, platform::Clock& clock)
    : action_(std::move(action)), clock_(clock), notices_(platform::Channel<Notice>::unbounded, clock) {
  loop_ = std::thread([this] { loop(); });
}

NetworkWatch::~NetworkWatch() {
  if (wake_) {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  notices_.close();
  loop_.join();
}

std::unique_ptr<NetworkWatch> NetworkWatch::start(std::function<void()> action, platform::Clock& clock) {
  platform::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
  platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return nullptr;
  auto watch = std::make_unique<NetworkWatch>(std::move(action), clock);
  watch->netlink_ = std::move(fd);
  watch->wake_ = std::move(wake);
  watch->reader_ = std::thread([w = watch.get()] { w->read_netlink(); });
  return watch;
}

void NetworkWatch::notify() { (void)notices_.try_send(Notice{}); }

void NetworkWatch::read_netlink() {
  alignas(nlmsghdr) char buffer[16 * 1024];
  while (true) {
    pollfd fds[2] = {{.fd = netlink_.get(), .events = POLLIN, .revents = 0},
                     {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = ::recv(netlink_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ENOBUFS) {  // notices were lost: something changed
        notify();
        continue;
      }
      return;
    }
    bool changed = false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      switch (h->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR: changed = true; break;
        default: break;
      }
    }
    if (changed) notify();
  }
}

void NetworkWatch::loop() {
  while (notices_.recv()) {
    while (true) {
      auto next = notices_.recv(clock_.now() + kNetworkQuietTime);
      if (next) continue;  // another notice: the quiet period starts again
      break;               // quiet long enough, or the watch is closing
    }
    action_();
    actions_.fetch_add(1);
  }
}

}  // namespace novra::net
