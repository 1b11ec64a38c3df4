// Lost segments are sent again on the peer's selective acknowledgements,
// within a round trip, not after the retransmission timeout. The tunnel
// reaches the real peer (wireguard-go, the kernel's TCP behind it) through a
// relay of the test's that drops chosen WireGuard data messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <sstream>
#include <random>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "novra-tunnel/stack/core_lock.hpp"
#include "novra-tunnel/stack/loss_recovery.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "novra-tunnel/tunnel.hpp"
#include "platform/clock.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"

namespace novra::tunnel {
namespace {

using namespace std::chrono_literals;

// Passes datagrams between the tunnel and the peer, dropping the full-sized
// data messages whose numbers (counted each way from 1) are listed, and
// holding those listed in `hold_up` back behind the next `behind` ones.
class DroppingRelay {
 public:
  DroppingRelay(std::set<int> drop_up, std::set<int> drop_down, std::set<int> hold_up, int behind)
      : drop_up_(std::move(drop_up)), drop_down_(std::move(drop_down)), hold_up_(std::move(hold_up)),
        behind_(behind) {
    client_side_ = bound_socket();
    peer_side_ = bound_socket();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(client_side_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  std::string endpoint() const { return "192.168.77.1:" + std::to_string(port_); }
  int dropped() const { return dropped_; }

 private:
  static platform::UniqueFd bound_socket() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.168.77.1", &a.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  // A full-sized WireGuard data message, numbered in its direction.
  static bool counts(const char* bytes, ssize_t n) { return n > 1000 && bytes[0] == 4; }

  void run(std::stop_token stop) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(51820);
    ::inet_pton(AF_INET, "192.168.77.2", &peer.sin_addr);
    sockaddr_in client{};
    bool client_known = false;
    int up = 0, down = 0;
    char buf[65536];
    std::string held;
    int held_behind = 0;
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{client_side_.get(), POLLIN, 0}, {peer_side_.get(), POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      while (true) {
        socklen_t len = sizeof client;
        ssize_t n = ::recvfrom(client_side_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        if (n < 0) break;
        client_known = true;
        bool data = counts(buf, n);
        if (data && drop_up_.contains(++up)) {
          ++dropped_;
          continue;
        }
        if (data && hold_up_.contains(up)) {
          held.assign(buf, size_t(n));
          held_behind = behind_;
          continue;
        }
        ::sendto(peer_side_.get(), buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        if (data && !held.empty() && --held_behind == 0) {
          ::sendto(peer_side_.get(), held.data(), held.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
          held.clear();
        }
      }
      while (true) {
        ssize_t n = ::recv(peer_side_.get(), buf, sizeof buf, 0);
        if (n < 0) break;
        if (!client_known) continue;
        if (counts(buf, n) && drop_down_.contains(++down)) {
          ++dropped_;
          continue;
        }
        ::sendto(client_side_.get(), buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }

  std::set<int> drop_up_, drop_down_, hold_up_;
  int behind_;
  platform::UniqueFd client_side_, peer_side_;
  std::uint16_t port_ = 0;
  std::atomic<int> dropped_{0};
  std::jthread thread_;
};

stack::RecoveryCounters counters() {
  stack::CoreLock lock(stack::core_mutex());
  return stack::recovery_counters();
}

struct LossCase {
  const char* name;
  std::set<int> drop_up, drop_down;  // full-sized data messages, numbered from 1 each way
  std::set<int> hold_up;             // sent after the next one instead
  std::size_t bytes;                 // echoed through the peer
  std::uint64_t resent, probes;      // at least this many of each
  std::uint64_t resent_at_most = ~std::uint64_t(0);
  int hold_behind = 1;       // how many go past a held one
  std::uint64_t undone = 0;  // recoveries taken back, at least
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LossRecovery : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossRecovery, LostSegmentsAreSentAgainWithoutATimeout) {
  NOVRA_REQUIRE_OR_SKIP(testing::PeerNetns::missing());
  const LossCase& c = GetParam();
  testing::PeerNetns peer;
  peer.enter_client();
  {
    DroppingRelay relay(c.drop_up, c.drop_down, c.hold_up, c.hold_behind);
    Config cfg{.privateKey = peer.our_private_key,
               .addresses = {"10.77.0.2/32"},
               .dns = {"10.77.0.1"},
               .publicKey = peer.peer_public_key,
               .presharedKey = peer.preshared_key,
               .endpoint = relay.endpoint(),
               .allowedIPs = {"10.77.0.0/24"}};
    auto tunnel = Tunnel::up([](std::string) {}, cfg, platform::steady_clock());
    ASSERT_TRUE(tunnel) << tunnel.error().text;
    stack::RecoveryCounters before = counters();
    const std::uint64_t drops_before = testing::udp_buffer_drops(peer.client_ns) + testing::udp_buffer_drops(peer.peer_ns);

    auto conn = (*tunnel)->dial("10.77.0.1", 7000, std::chrono::steady_clock::now() + 4s);
    ASSERT_TRUE(conn) << conn.error().text;
    std::mt19937 gen(7);
    std::string data(c.bytes, '\0');
    for (char& ch : data) ch = char(gen());
    std::string back;
    std::thread reader([&] {
      std::vector<std::uint8_t> buf(65536);
      while (true) {
        auto n = (*conn)->read(buf);
        if (!n || *n == 0) return;
        back.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
    });
    EXPECT_TRUE((*conn)->write({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
    (*conn)->shutdown_write();
    reader.join();
    (*conn)->close();

    EXPECT_EQ(relay.dropped(), int(c.drop_up.size() + c.drop_down.size()));
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(data));
    stack::RecoveryCounters after = counters();
    EXPECT_GE(after.resent - before.resent, c.resent) << "lost segments were not sent again at once";
    const std::uint64_t lost_elsewhere =
        testing::udp_buffer_drops(peer.client_ns) + testing::udp_buffer_drops(peer.peer_ns) - drops_before;
    const std::uint64_t at_most = c.resent_at_most == ~std::uint64_t(0) ? c.resent_at_most : c.resent_at_most + lost_elsewhere;
    // A probe goes when the acknowledgements stop for a moment, as they do
    // on a busy machine; it is not a segment taken as lost.
    const std::uint64_t probes = after.probes - before.probes;
    EXPECT_LE(after.resent - before.resent - probes, at_most) << "a segment only late was taken as lost";
    EXPECT_GE(probes, c.probes) << "the lost tail was not probed";
    EXPECT_EQ(after.timeouts, before.timeouts) << "a loss waited for the retransmission timeout";
    // A datagram a socket buffer dropped is a real loss in the same
    // recovery, which then stands.
    if (lost_elsewhere == 0) {
      EXPECT_GE(after.undone - before.undone, c.undone) << "a cut for segments only late was kept";
    }
    (*tunnel)->reset();
  }
  peer.leave_client();
}

// The segment size is 1380 bytes (the default MTU of 1420 less the headers).
INSTANTIATE_TEST_SUITE_P(
    Cases, LossRecovery,
    ::testing::Values(
        // Two losses a few segments apart on the way out, in the middle of a
        // transfer, and one on the way back: lwIP alone recovers the first
        // and leaves the second to the timeout.
        LossCase{"TwoInOneWindow", {300, 304}, {500}, {}, 4 << 20, 2, 0},
        // The last of five segments: nothing behind it tells that it is missing.
        LossCase{"TheTail", {5}, {}, {}, 5 * 1380, 1, 1},
        // Segments overtaken by the next one (as on a line of several paths)
        // are late, not lost: nothing is sent twice.
        LossCase{"Reordered", {}, {}, {300, 302, 310, 900}, 4 << 20, 0, 0, 0},
        // Overtaken by the next four: the first is taken as lost and sent
        // again; the peer reports it twice, which takes the cut back and
        // allows as much reordering from then on (one more may go after a
        // pause of the acknowledgements, as on a busy machine).
        LossCase{"ReorderedFurther", {}, {}, {300, 600, 900, 1200, 1500}, 4 << 20, 0, 0, 2, 4, 1}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace novra::tunnel
