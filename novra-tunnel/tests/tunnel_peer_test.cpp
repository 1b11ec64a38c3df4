#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "novra-tunnel/tests/peer_netns.hpp"
#include "novra-tunnel/tunnel.hpp"
#include "platform/clock.hpp"
#include "platform/sha256.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"

namespace novra::tunnel {
namespace {

using namespace std::chrono_literals;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

Config config_for(const testing::PeerNetns& peer) {
  return Config{.privateKey = peer.our_private_key,
                .addresses = {"10.77.0.2/32"},
                .dns = {"10.77.0.1"},
                .publicKey = peer.peer_public_key,
                .presharedKey = peer.preshared_key,
                .endpoint = peer.endpoint(),
                .allowedIPs = {"10.77.0.0/24"}};
}

// Sends `data` through the echo server, ends the sending side, and returns
// everything that came back before the server ended its side.
std::string echo(TrackedConn& conn, const std::string& data) {
  std::string back;
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(65536);
    while (true) {
      auto n = conn.read(buf);
      if (!n || *n == 0) return;
      back.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  });
  EXPECT_TRUE(conn.write({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
  conn.shutdown_write();
  reader.join();
  return back;
}

class TunnelPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(testing::PeerNetns::missing());
    peer_ = std::make_unique<testing::PeerNetns>(psk_);
    peer_->enter_client();
  }
  void TearDown() override {
    tunnel_.reset();
    peer_.reset();
  }
  std::unique_ptr<Tunnel> up(Config cfg) {
    auto t = Tunnel::up([](std::string) {}, cfg, platform::steady_clock());
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text);
    return t ? std::move(*t) : nullptr;
  }

  std::string psk_;
  std::unique_ptr<testing::PeerNetns> peer_;
  std::unique_ptr<Tunnel> tunnel_;
};

TEST_F(TunnelPeer, HandshakesEchoesAndCountsBytesAsThePeerDoes) {
  tunnel_ = up(config_for(*peer_));
  ASSERT_TRUE(tunnel_);
  auto before = tunnel_->status();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->handshakeAgeSec, -1);
  const std::uint64_t peer_drops = testing::udp_buffer_drops(peer_->peer_ns);
  const std::uint64_t our_drops = testing::udp_buffer_drops(peer_->client_ns);

  for (std::size_t size : {std::size_t(1), std::size_t(1) << 20}) {
    auto conn = tunnel_->dial("10.77.0.1", 7000, std::chrono::steady_clock::now() + 4s);
    ASSERT_TRUE(conn) << conn.error().text;
    std::string data = random_bytes(size, unsigned(size));
    std::string back = echo(**conn, data);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(data)) << size;
    (*conn)->close();
  }

  auto status = tunnel_->status();
  ASSERT_TRUE(status);
  EXPECT_GE(status->handshakeAgeSec, 0);
  EXPECT_LE(status->handshakeAgeSec, 10);
  EXPECT_EQ(status->endpoint, peer_->endpoint());
  // Once nothing is in flight both ends have counted the same messages.
  testing::PeerDump dump;
  for (int i = 0; i < 50; ++i) {
    status = tunnel_->status();
    dump = peer_->dump();
    if (status->txBytes == dump.rx && status->rxBytes == dump.tx) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(status->txBytes, 1 << 20);
  testing::expect_counts_beside_drops(status->txBytes, dump.rx, testing::udp_buffer_drops(peer_->peer_ns) - peer_drops);
  testing::expect_counts_beside_drops(status->rxBytes, dump.tx, testing::udp_buffer_drops(peer_->client_ns) - our_drops);
  EXPECT_EQ(dump.endpoint.substr(0, dump.endpoint.find(':')), "192.168.77.1");
}

TEST_F(TunnelPeer, RekeysAfterTwoMinutesAndKeepsGoingPastTheRejectTime) {
  platform::ManualClock clock;
  auto t = Tunnel::up([](std::string) {}, config_for(*peer_), clock);
  ASSERT_TRUE(t) << t.error().text;
  // Closed before the clock it runs on goes.
  std::unique_ptr<Tunnel> tunnel = std::move(*t);
  auto echo_once = [&](const std::string& text) {
    auto conn = tunnel->dial("10.77.0.1", 7000, std::chrono::steady_clock::now() + 4s);
    if (!conn) return "dial: " + conn.error().text;
    return echo(**conn, text);
  };
  ASSERT_EQ(echo_once("first keys"), "first keys");
  std::int64_t first = peer_->dump().latest_handshake;
  ASSERT_GT(first, 0);

  // The peer reports handshakes in whole seconds of its own clock.
  std::this_thread::sleep_for(1100ms);
  clock.advance(121s);
  EXPECT_EQ(echo_once("second keys"), "second keys");
  std::int64_t second = first;
  for (int i = 0; i < 50 && second == first; ++i) {
    std::this_thread::sleep_for(100ms);
    second = peer_->dump().latest_handshake;
  }
  EXPECT_GT(second, first) << "a new handshake after the rekey time";

  // Keys past the reject time are never used: the next packet waits for a new handshake.
  std::this_thread::sleep_for(1100ms);
  clock.advance(181s);
  EXPECT_EQ(echo_once("third keys"), "third keys");
  std::int64_t third = second;
  for (int i = 0; i < 50 && third == second; ++i) {
    std::this_thread::sleep_for(100ms);
    third = peer_->dump().latest_handshake;
  }
  EXPECT_GT(third, second);
}

TEST_F(TunnelPeer, CloseEndsTheDialsInProgressAndRefusesNewOnes) {
  tunnel_ = up(config_for(*peer_));
  ASSERT_TRUE(tunnel_);
  std::optional<TunnelError> dialled;
  // Nobody answers at this address: the dial would wait out its deadline.
  std::thread waiting([&] {
    auto c = tunnel_->dial("10.77.0.99", 80, std::chrono::steady_clock::now() + 30s);
    if (!c) dialled = c.error();
  });
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  tunnel_->close();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(dialled);
  EXPECT_EQ(dialled->kind, ErrorKind::Closed);
  auto later = tunnel_->dial("10.77.0.1", 7000, std::chrono::steady_clock::now() + 4s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::Closed);
}

TEST_F(TunnelPeer, AnswersAHandshakeThePeerStarts) {
  tunnel_ = up(config_for(*peer_));
  ASSERT_TRUE(tunnel_);
  // Our device's UDP port, as the peer would learn it from a configuration.
  std::string sockets = ::novra::testing::run_program({"ss", "-Hulnp"}).out;
  std::string owner = "pid=" + std::to_string(::getpid()) + ",";
  std::string port;
  std::istringstream lines(sockets);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string state, recv_q, send_q, local;
    fields >> state >> recv_q >> send_q >> local;
    port = local.substr(local.rfind(':') + 1);
  }
  ASSERT_FALSE(port.empty()) << sockets;
  testing::must_run({"ip", "netns", "exec", peer_->peer_ns, "wg", "set", peer_->wg_interface(), "peer",
                     peer_->our_public_key(), "endpoint", "192.168.77.1:" + port});
  // The peer's connection attempt starts its handshake; our stack, with
  // nothing listening, answers it with a reset.
  auto knock = ::novra::testing::run_program(
      {"ip", "netns", "exec", peer_->peer_ns, "python3", "-c",
       "import socket\ntry:\n    socket.create_connection(('10.77.0.2', 9), timeout=10)\n    print('open')\n"
       "except ConnectionRefusedError:\n    print('refused')\nexcept OSError as e:\n    print(e)"});
  EXPECT_EQ(knock.out, "refused\n") << knock.err;
  auto status = tunnel_->status();
  ASSERT_TRUE(status);
  EXPECT_GE(status->handshakeAgeSec, 0);
  EXPECT_GT(status->rxBytes, 0);
}

}  // namespace
}  // namespace novra::tunnel
