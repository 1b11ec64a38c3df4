// The device's batched UDP sends and receives: real sockets on the loopback
// interface for what the kernel does with a batch (segmented runs, several
// destinations, a datagram too large), a scripted sendmmsg for the answers
// loopback never gives (a full buffer mid-batch, segmentation refused).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "novra-tunnel/wg/endpoint_text.hpp"
#include "novra-tunnel/wg/udp_batch.hpp"
#include "platform/unique_fd.hpp"

namespace novra::tunnel::wg {
namespace {

// A datagram of `size` bytes whose first two bytes number it.
std::vector<std::uint8_t> numbered(std::uint16_t number, std::size_t size) {
  std::vector<std::uint8_t> d(size, std::uint8_t(0xa0 + number % 16));
  d[0] = std::uint8_t(number >> 8);
  d[1] = std::uint8_t(number);
  return d;
}

std::uint16_t number_of(std::span<const std::uint8_t> d) { return std::uint16_t(d[0] << 8 | d[1]); }

struct Receiver {
  platform::UniqueFd fd;
  sockaddr_in6 address{};  // mapped

  Receiver() {
    fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int big = 8 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    sockaddr_storage s{};
    std::memcpy(&s, &a, sizeof a);
    address = to_mapped(s);
  }

  // The numbers and sizes of the datagrams that arrive, once `want` did (or
  // a generous while passed), and whatever came besides.
  std::vector<std::pair<std::uint16_t, std::size_t>> take(std::size_t want) {
    std::vector<std::pair<std::uint16_t, std::size_t>> got;
    std::vector<std::uint8_t> buf(70000);
    while (true) {
      ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
      if (n >= 0) {
        got.emplace_back(number_of(std::span(buf.data(), std::size_t(n))), std::size_t(n));
        continue;
      }
      if (got.size() >= want) return got;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return got;
    }
  }
};

platform::UniqueFd sender(bool v6) {
  platform::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (v6) {
    int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  return fd;
}

using Expected = std::vector<std::pair<std::uint16_t, std::size_t>>;

// Each datagram once and in order, each at its own destination, with its
// size kept through segmentation; the one too large for UDP is dropped and
// those behind it still go. Both socket kinds the device opens.
TEST(UdpBatch, SendsEachDatagramOnceInOrderToItsOwnDestination) {
  for (bool v6 : {true, false}) {
    SCOPED_TRACE(v6 ? "dual-stack socket" : "IPv4 socket");
    Receiver first, roamed;
    platform::UniqueFd fd = sender(v6);
    std::vector<std::vector<std::uint8_t>> bytes;
    bytes.reserve(512);  // the batch points into them
    std::vector<Datagram> batch;
    Expected want_first, want_roamed;
    auto add = [&](std::size_t size, Receiver& to, bool arrives = true) {
      auto number = std::uint16_t(bytes.size());
      bytes.push_back(numbered(number, size));
      batch.push_back({bytes.back(), to.address});
      if (arrives) (&to == &first ? want_first : want_roamed).emplace_back(number, size);
    };
    for (int i = 0; i < 70; ++i) add(1452, first);  // more than one segmented message holds
    add(300, first);                                 // a shorter last one closes the run
    for (int i = 0; i < 3; ++i) add(1452, roamed);   // the endpoint roamed within the batch
    add(70000, first, false);                        // larger than any UDP datagram
    add(100, first);
    add(100, first);
    for (std::size_t size : {1452, 700, 1452, 1452, 600}) add(size, first);  // a shorter one mid-run ends it
    add(1452, roamed);
    add(1452, first);
    for (int i = 0; i < 140; ++i) add(i % 3 == 2 ? 700 : 1452, i % 2 ? first : roamed);  // past one call's chunk
    std::atomic<bool> segment{true};
    EXPECT_EQ(send_datagrams(fd.get(), v6, segment, batch), bytes.size() - 1);
    EXPECT_EQ(first.take(want_first.size()), want_first);
    EXPECT_EQ(roamed.take(want_roamed.size()), want_roamed);
    EXPECT_TRUE(segment.load()) << "loopback takes segmented messages";
  }
}

// A scripted sendmmsg: records what each call offered, answers from a script
// (a count taken, or -1 and an errno), takes everything once the script ends.
struct ScriptedSend {
  struct Answer {
    int result, error;
  };
  std::vector<Answer> script;
  std::vector<std::vector<std::uint16_t>> offered;  // per call, the first datagram of each message
  std::vector<std::vector<std::size_t>> segments;   // per call, the datagrams in each message
  SendManyFn fn() {
    return [this](int, mmsghdr* messages, unsigned count, int) {
      std::vector<std::uint16_t> firsts;
      std::vector<std::size_t> counts;
      for (unsigned i = 0; i < count; ++i) {
        const msghdr& h = messages[i].msg_hdr;
        firsts.push_back(number_of({static_cast<const std::uint8_t*>(h.msg_iov[0].iov_base), 2}));
        counts.push_back(h.msg_iovlen);
      }
      offered.push_back(firsts);
      segments.push_back(counts);
      std::size_t call = offered.size() - 1;
      if (call >= script.size()) return int(count);
      errno = script[call].error;
      return script[call].result;
    };
  }
};

// Numbered datagrams of the given sizes, all to one destination.
struct Batch {
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<Datagram> datagrams;
  explicit Batch(std::initializer_list<std::size_t> sizes) {
    for (std::size_t size : sizes) bytes.push_back(numbered(std::uint16_t(bytes.size()), size));
    for (auto& b : bytes) datagrams.push_back({b, sockaddr_in6{}});
  }
};

TEST(UdpBatch, AFullBufferMidBatchDropsThatDatagramAloneAndNoneIsSentTwice) {
  Batch batch{200, 200, 200, 200, 200, 200};
  ScriptedSend send;
  // Two taken, then the buffer is full for the third, then room again.
  send.script = {{2, 0}, {-1, EAGAIN}, {1, 0}, {-1, EINTR}};
  std::atomic<bool> segment{false};
  EXPECT_EQ(send_datagrams(-1, true, segment, batch.datagrams, send.fn()), 5u);
  using Offers = std::vector<std::vector<std::uint16_t>>;
  EXPECT_EQ(send.offered, (Offers{{0, 1, 2, 3, 4, 5}, {2, 3, 4, 5}, {3, 4, 5}, {4, 5}, {4, 5}}));
}

TEST(UdpBatch, SegmentationRefusedSendsTheRunOneByOneAndStopsSegmenting) {
  Batch batch{1452, 1452, 1452, 1452, 90};
  ScriptedSend send;
  send.script = {{-1, EIO}};  // no checksum offload on the route
  std::atomic<bool> segment{true};
  EXPECT_EQ(send_datagrams(-1, true, segment, batch.datagrams, send.fn()), 5u);
  EXPECT_FALSE(segment.load());
  using Counts = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(send.segments, (Counts{{5}, {1, 1, 1, 1, 1}}));
  // Later batches go unsegmented from the start.
  EXPECT_EQ(send_datagrams(-1, true, segment, batch.datagrams, send.fn()), 5u);
  EXPECT_EQ(send.segments.back(), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST(UdpBatch, AFullBufferForASegmentedRunDropsThatRunAndKeepsSegmenting) {
  Batch batch{1452, 1452, 60, 1452};
  ScriptedSend send;
  send.script = {{-1, EAGAIN}};
  std::atomic<bool> segment{true};
  // 0..2 make one run (2 is the shorter last), 3 starts the next.
  EXPECT_EQ(send_datagrams(-1, true, segment, batch.datagrams, send.fn()), 1u);
  EXPECT_TRUE(segment.load());
  using Counts = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(send.segments, (Counts{{3, 1}, {1}}));
}

TEST(UdpBatch, ReceivesWhatTheSocketHoldsInBatchesWithEachSender) {
  Receiver socket;
  Receiver other_sender;
  platform::UniqueFd fd = sender(false);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = socket.address.sin6_port;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::uint16_t i = 0; i < 40; ++i) {
    auto d = numbered(i, 64 + i);
    int from = i % 4 == 3 ? other_sender.fd.get() : fd.get();
    ASSERT_EQ(::sendto(from, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(d.size()));
  }
  pollfd p{socket.fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ReceiveBatch batch(32);
  std::vector<std::uint16_t> got;
  for (int calls = 0; got.size() < 40 && calls < 1000; ++calls) {
    int n = batch.receive(socket.fd.get());
    if (n < 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::poll(&p, 1, 10000);
      continue;
    }
    ASSERT_LE(n, 32);
    for (int i = 0; i < n; ++i) {
      auto d = batch.datagram(std::size_t(i));
      std::uint16_t number = number_of(d);
      EXPECT_EQ(d.size(), 64u + number);
      sockaddr_in6 from = batch.from(std::size_t(i));
      EXPECT_EQ(from.sin6_family, AF_INET6);
      EXPECT_EQ(endpoint_text(from).rfind("127.0.0.1:", 0), 0u) << endpoint_text(from);
      if (number % 4 == 3) {
        EXPECT_EQ(from.sin6_port, other_sender.address.sin6_port);
      }
      got.push_back(number);
    }
  }
  std::vector<std::uint16_t> want(40);
  for (std::uint16_t i = 0; i < 40; ++i) want[i] = i;
  EXPECT_EQ(got, want);
  EXPECT_EQ(batch.receive(socket.fd.get()), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace novra::tunnel::wg
