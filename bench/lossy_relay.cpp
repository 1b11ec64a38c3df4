// A UDP relay that stands for a poor link between a WireGuard client and its
// peer: it loses a given share of the datagrams at random, each direction on
// its own, holds some back behind the next few (reordering, as on a line of
// several paths), and delays them by a time that swings slowly up and down.
// For the tunnel benchmark; it runs until it is killed.
//
// usage: bench-lossy-relay LISTEN_PORT PEER_IP PEER_PORT LOSS_UP LOSS_DOWN REORDER DELAY_US SWING_US PERIOD_MS
// LISTEN_PORT faces the client, PEER_IP:PEER_PORT is the peer; LOSS_UP
// (client to peer), LOSS_DOWN and REORDER are fractions (0.002 is 0.2 %);
// the one-way delay is DELAY_US plus SWING_US times a sine of PERIOD_MS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  Clock::time_point due;
  std::string bytes;
};

struct Direction {
  int from_fd, to_fd;
  sockaddr_in to{};
  bool to_known = false;
  double loss = 0;
  std::deque<Held> queue;  // in the order they leave
  std::string behind;      // one datagram held back for reordering
  int behind_for = 0;      // datagrams still to pass it
  Clock::time_point behind_since;
  unsigned long long passed = 0, dropped = 0, reordered = 0;
};

int udp_socket(std::uint16_t port, const char* address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT PEER_IP PEER_PORT LOSS_UP LOSS_DOWN REORDER DELAY_US SWING_US PERIOD_MS\n",
                 argv[0]);
    return 2;
  }
  int client_side = udp_socket(std::uint16_t(std::atoi(argv[1])), "0.0.0.0");
  int peer_side = udp_socket(0, "0.0.0.0");
  Direction up{client_side, peer_side}, down{peer_side, client_side};
  up.to.sin_family = AF_INET;
  up.to.sin_port = htons(std::uint16_t(std::atoi(argv[3])));
  ::inet_pton(AF_INET, argv[2], &up.to.sin_addr);
  up.to_known = true;
  up.loss = std::atof(argv[4]);
  down.loss = std::atof(argv[5]);
  double reorder = std::atof(argv[6]);
  double delay_us = std::atof(argv[7]), swing_us = std::atof(argv[8]), period_ms = std::atof(argv[9]);
  const bool delayed = delay_us > 0 || swing_us > 0;
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> unit(0, 1);
  const Clock::time_point start = Clock::now();

  auto one_way = [&](Clock::time_point now) {
    double t = std::chrono::duration<double, std::milli>(now - start).count();
    double us = delay_us + (period_ms > 0 ? swing_us * std::sin(2 * M_PI * t / period_ms) : 0);
    return std::chrono::microseconds(static_cast<long>(std::max(0.0, us)));
  };
  auto send = [](Direction& d, const std::string& bytes) {
    if (!d.to_known) return;
    ::sendto(d.to_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
  };
  auto pass = [&](Direction& d, std::string bytes, Clock::time_point now) {
    if (delayed) {
      // Later datagrams never leave before earlier ones: the delay changes
      // the round trip, not the order.
      Clock::time_point due = now + one_way(now);
      if (!d.queue.empty() && due < d.queue.back().due) due = d.queue.back().due;
      d.queue.push_back({due, std::move(bytes)});
    } else {
      send(d, bytes);
    }
  };

  constexpr int kBatch = 64;
  std::vector<std::string> buffers(kBatch, std::string(65536, '\0'));
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  sockaddr_in sources[kBatch];
  auto receive = [&](Direction& d) {
    for (int i = 0; i < kBatch; ++i) {
      iovs[i] = {buffers[i].data(), buffers[i].size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &sources[i];
      msgs[i].msg_hdr.msg_namelen = sizeof sources[i];
    }
    int n = ::recvmmsg(d.from_fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (&d == &up) {  // replies go back to where the client sends from
        down.to = sources[i];
        down.to_known = true;
      }
      std::string bytes(buffers[i].data(), msgs[i].msg_len);
      if (unit(random) < d.loss) {
        ++d.dropped;
        continue;
      }
      ++d.passed;
      if (d.behind.empty() && unit(random) < reorder) {
        d.behind = std::move(bytes);
        d.behind_for = 2 + int(random() % 4);
        d.behind_since = now;
        ++d.reordered;
        continue;
      }
      pass(d, std::move(bytes), now);
      if (!d.behind.empty() && --d.behind_for <= 0) pass(d, std::exchange(d.behind, {}), now);
    }
    return n;
  };

  Clock::time_point last_report = start;
  while (true) {
    Clock::time_point now = Clock::now();
    int timeout_ms = 100;
    for (Direction* d : {&up, &down}) {
      while (!d->queue.empty() && d->queue.front().due <= now) {
        send(*d, d->queue.front().bytes);
        d->queue.pop_front();
      }
      if (!d->queue.empty()) timeout_ms = 0;  // a sub-millisecond wait: spin on poll
      // A datagram held back that nothing follows goes after a millisecond anyway.
      if (!d->behind.empty() && now - d->behind_since > std::chrono::milliseconds(1))
        pass(*d, std::exchange(d->behind, {}), now);
      if (!d->behind.empty()) timeout_ms = std::min(timeout_ms, 1);
    }
    pollfd fds[2] = {{client_side, POLLIN, 0}, {peer_side, POLLIN, 0}};
    ::poll(fds, 2, timeout_ms);
    if (fds[0].revents & POLLIN) receive(up);
    if (fds[1].revents & POLLIN) receive(down);
    if (now - last_report > std::chrono::seconds(1)) {
      last_report = now;
      std::fprintf(stderr, "up %llu passed %llu dropped %llu reordered; down %llu passed %llu dropped %llu reordered\n",
                   up.passed, up.dropped, up.reordered, down.passed, down.dropped, down.reordered);
    }
  }
}
