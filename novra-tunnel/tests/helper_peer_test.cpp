// The helper program against wireguard-go, driven the way the app drives it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "novra-tunnel/tests/helper_process.hpp"
#include "novra-tunnel/tests/peer_netns.hpp"
#include "novra-tunnel/wire/helper_request.hpp"
#include "platform/sha256.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"

namespace novra::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::DataConnection;
using testing::dial_line;

const std::string kToken(64, 'c');

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

class HelperPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(testing::PeerNetns::missing());
    peer_ = std::make_unique<testing::PeerNetns>(psk());
    peer_->enter_client();
    helper_ = std::make_unique<testing::HelperProcess>();
    auto hello = helper_->request(wire::encode_helper_request(
        {.id = 1, .op = "hello", .token = kToken, .parentPid = std::uint32_t(::getpid())}));
    ASSERT_TRUE(hello && hello->ok) << (hello ? hello->error : "no reply");
    port_ = std::uint16_t(hello->dataPort);
  }
  void TearDown() override {
    helper_.reset();
    peer_.reset();
  }
  virtual std::string psk() { return ""; }

  wire::TunnelConfig config() const {
    return {.privateKey = peer_->our_private_key,
            .addresses = {"10.77.0.2/32"},
            .dns = {"10.77.0.1"},
            .publicKey = peer_->peer_public_key,
            .presharedKey = peer_->preshared_key,
            .endpoint = peer_->endpoint(),
            .allowedIPs = {"10.77.0.0/24"}};
  }
  wire::HelperResponse call(const std::string& op, std::optional<wire::TunnelConfig> cfg = std::nullopt) {
    auto r = helper_->request(wire::encode_helper_request({.id = ++id_, .op = op, .config = cfg}));
    EXPECT_TRUE(r.has_value()) << op;
    if (!r) return {};
    EXPECT_EQ(r->id, id_);
    return *r;
  }
  void bring_up() {
    auto r = call("up", config());
    ASSERT_TRUE(r.ok) << r.error;
  }
  DataConnection dial(const std::string& host, std::int64_t port, const std::string& early = "") {
    return DataConnection::open(port_, dial_line(kToken, host, port), early);
  }

  std::unique_ptr<testing::PeerNetns> peer_;
  std::unique_ptr<testing::HelperProcess> helper_;
  std::uint16_t port_ = 0;
  std::int64_t id_ = 1;
};

TEST_F(HelperPeer, EchoesOneByteOneMebibyteAndSixtyFourMebibytesWithCountersEqualToThePeers) {
  EXPECT_EQ(call("status").error, "tunnel is not up");
  bring_up();
  auto before = call("status");
  ASSERT_TRUE(before.ok && before.status);
  EXPECT_EQ(before.status->handshakeAgeSec, -1);
  const std::uint64_t peer_drops = testing::udp_buffer_drops(peer_->peer_ns);
  const std::uint64_t our_drops = testing::udp_buffer_drops(peer_->client_ns);

  for (std::size_t size : {std::size_t(1), std::size_t(1) << 20, std::size_t(64) << 20}) {
    auto c = dial("10.77.0.1", 7000);
    ASSERT_TRUE(c.reply) << c.raw_reply;
    ASSERT_TRUE(c.reply->ok) << c.raw_reply;
    EXPECT_EQ(c.raw_reply, R"({"ok":true})");
    std::string data = random_bytes(size, unsigned(size));
    std::string back = c.echo(data);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(data)) << size;
  }

  wire::HelperResponse status;
  testing::PeerDump dump;
  for (int i = 0; i < 50; ++i) {
    status = call("status");
    dump = peer_->dump();
    if (status.status && status.status->txBytes == dump.rx && status.status->rxBytes == dump.tx) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(status.status);
  EXPECT_GE(status.status->handshakeAgeSec, 0);
  EXPECT_LE(status.status->handshakeAgeSec, 60);
  EXPECT_GT(status.status->txBytes, std::int64_t(65) << 20);
  testing::expect_counts_beside_drops(status.status->txBytes, dump.rx,
                                      testing::udp_buffer_drops(peer_->peer_ns) - peer_drops);
  testing::expect_counts_beside_drops(status.status->rxBytes, dump.tx,
                                      testing::udp_buffer_drops(peer_->client_ns) - our_drops);
  EXPECT_EQ(status.status->endpoint, peer_->endpoint());

  auto bye = call("shutdown");
  EXPECT_TRUE(bye.ok);
  EXPECT_EQ(helper_->wait_exit(10s), 0);
}

TEST_F(HelperPeer, ServesAHundredConcurrentDials) {
  bring_up();
  constexpr int kDials = 100;
  std::atomic<int> served{0};
  std::vector<std::string> failures(kDials);
  std::vector<std::thread> clients;
  for (int i = 0; i < kDials; ++i)
    clients.emplace_back([&, i] {
      auto c = dial("10.77.0.1", 7000);
      if (!c.reply || !c.reply->ok) {
        failures[i] = c.raw_reply.empty() ? "closed without a reply" : c.raw_reply;
        return;
      }
      std::string data = random_bytes(64 * 1024, unsigned(i));
      if (c.echo(data) == data) ++served;
      else failures[i] = "echo differs";
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(served.load(), kDials);
  for (int i = 0; i < kDials; ++i) EXPECT_EQ(failures[i], "") << i;
}

TEST_F(HelperPeer, RefusesAndFailsDialsWithTheirCodesAndTexts) {
  struct Case {
    const char* host;
    std::int64_t port;
    const char* want;
  };
  // Before up: no tunnel.
  auto down = dial("10.77.0.1", 7000);
  ASSERT_TRUE(down.reply);
  EXPECT_EQ(down.raw_reply, R"({"ok":false,"code":"tunnelDown","message":"tunnel is not up"})");
  bring_up();
  const Case cases[] = {
      {"", 7000, R"({"ok":false,"code":"badRequest","message":"host and port required"})"},
      {"10.77.0.1", 0, R"({"ok":false,"code":"badRequest","message":"host and port required"})"},
      {"10.77.0.1", 70000, R"({"ok":false,"code":"badRequest","message":"host and port required"})"},
      {"10.99.0.1", 80, R"({"ok":false,"code":"notAllowed","message":"destination outside AllowedIPs"})"},
      {"outside.studio.test", 80, R"({"ok":false,"code":"notAllowed","message":"destination outside AllowedIPs"})"},
      {"10.77.0.1", 7001,
       R"({"ok":false,"code":"dialFailed","message":"connect 10.77.0.1:7001: connection refused"})"},
      {"v6only.studio.test", 80,
       R"({"ok":false,"code":"dialFailed","message":"tunnel DNS: no IPv4 address for v6only.studio.test"})"},
      {"nothing.studio.test", 80,
       R"({"ok":false,"code":"dialFailed","message":"tunnel DNS: lookup nothing.studio.test: no such host"})"},
  };
  for (const Case& c : cases) {
    auto conn = dial(c.host, c.port);
    EXPECT_EQ(conn.raw_reply, c.want) << c.host << ":" << c.port;
    char byte;
    EXPECT_EQ(::recv(conn.fd.get(), &byte, 1, 0), 0) << "closed after the reply: " << c.host;
  }
  // A name the studio DNS knows is dialled at its address.
  auto named = dial("echo.studio.test", 7000);
  ASSERT_TRUE(named.reply && named.reply->ok) << named.raw_reply;
  EXPECT_EQ(named.echo("through the name"), "through the name");

  // An address inside AllowedIPs where nobody answers: the 4 s dial limit.
  auto start = std::chrono::steady_clock::now();
  auto hole = dial("10.77.0.99", 80);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(hole.raw_reply, R"({"ok":false,"code":"dialFailed","message":"no answer through the tunnel"})");
  EXPECT_GE(took, 3900ms);
}

TEST_F(HelperPeer, RefusesSilentlyWhatIsNotTheParentsRequest) {
  bring_up();
  const std::string lines[] = {
      dial_line(kToken.substr(0, 63), "10.77.0.1", 7000),
      dial_line(kToken.substr(0, 63) + "d", "10.77.0.1", 7000),
      "not json",
      R"({"token":")" + kToken + R"(","host":"10.77.0.1","port":"7000"})",
  };
  for (const std::string& line : lines) {
    auto c = DataConnection::open(port_, line);
    EXPECT_FALSE(c.reply) << line;
    EXPECT_EQ(c.raw_reply, "") << line;
  }
  // Another process with the right token: python3 connects on its own.
  auto r = ::novra::testing::run_program(
      {"python3", "-c",
       "import socket,sys\ns=socket.create_connection(('127.0.0.1'," + std::to_string(port_) + "))\n"
       "s.sendall(sys.argv[1].encode()+b'\\n')\nprint(repr(s.recv(100)))",
       dial_line(kToken, "10.77.0.1", 7000)});
  EXPECT_EQ(r.out, "b''\n") << r.err;
}

TEST_F(HelperPeer, RelaysEarlyBytesAndHalfClosesBothWays) {
  bring_up();
  // Bytes sent behind the request line, before the reply, reach the peer.
  auto c = dial("10.77.0.1", 7002, "early bytes|");
  ASSERT_TRUE(c.reply && c.reply->ok) << c.raw_reply;
  // This server answers only after our end is closed: the connection has to
  // stay open for the way back after our half-close.
  std::string sent = "and the rest, " + random_bytes(256 * 1024, 3);
  std::string want = "early bytes|" + sent;
  std::reverse(want.begin(), want.end());
  std::string back = c.echo(sent);
  EXPECT_EQ(back.size(), want.size());
  EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(want));
}

TEST_F(HelperPeer, ResetClosesExactlyTheOpenConnections) {
  bring_up();
  EXPECT_EQ(call("reset").closed, 0);
  std::vector<DataConnection> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(dial("10.77.0.1", 7000));
    ASSERT_TRUE(open.back().reply && open.back().reply->ok);
  }
  auto finished = dial("10.77.0.1", 7000);
  EXPECT_EQ(finished.echo("done"), "done");
  // The finished connection has left the tunnel's set once its relay ended.
  std::this_thread::sleep_for(200ms);
  auto r = call("reset");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.closed, 3);
  for (auto& c : open) {
    char buf[16];
    EXPECT_LE(::recv(c.fd.get(), buf, sizeof buf, 0), 0) << "the relay ended";
  }
  EXPECT_EQ(call("reset").closed, 0);
}

TEST_F(HelperPeer, RebindsAfterTheOuterAddressChanges) {
  bring_up();
  auto first = dial("10.77.0.1", 7000);
  ASSERT_TRUE(first.reply && first.reply->ok);
  EXPECT_EQ(first.echo("before"), "before");
  peer_->change_client_address("192.168.77.3/24");
  auto r = call("rebind");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(call("reset").ok);
  auto second = dial("10.77.0.1", 7000);
  ASSERT_TRUE(second.reply && second.reply->ok) << second.raw_reply;
  EXPECT_EQ(second.echo("after"), "after");
  // The peer learnt our new address from the authenticated packets.
  EXPECT_EQ(peer_->dump().endpoint.substr(0, 13), "192.168.77.3:");
}

TEST_F(HelperPeer, RecoversWhenThePeerRestartsMidTransfer) {
  bring_up();
  auto c = dial("10.77.0.1", 7000);
  ASSERT_TRUE(c.reply && c.reply->ok);
  std::string data = random_bytes(8 << 20, 7);
  std::string back;
  std::atomic<std::size_t> received{0};
  std::string reader_end;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    while (true) {
      ssize_t n = ::recv(c.fd.get(), buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reader_end = n == 0 ? "end of stream" : std::strerror(errno);
        return;
      }
      back.append(buf.data(), std::size_t(n));
      received += std::size_t(n);
    }
  });
  std::size_t half = data.size() / 2;
  ASSERT_EQ(::send(c.fd.get(), data.data(), half, MSG_NOSIGNAL), ssize_t(half));
  for (int i = 0; i < 3000 && received < half / 2; ++i) std::this_thread::sleep_for(10ms);
  // The echo server lives on; only the WireGuard peer loses its sessions.
  peer_->restart_wireguard();
  std::size_t sent = half;
  while (sent < data.size()) {
    ssize_t n = ::send(c.fd.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the comparison below tells
    sent += std::size_t(n);
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  reader.join();
  EXPECT_EQ(sent, data.size());
  EXPECT_EQ(back.size(), data.size()) << reader_end;
  EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(data));
}

TEST_F(HelperPeer, APeerWhoseWindowIsShutStillHearsOurAcknowledgements) {
  bring_up();
  auto c = dial("10.77.0.1", 7004);
  ASSERT_TRUE(c.reply && c.reply->ok) << c.raw_reply;
  // A stall shows as a read that times out instead of a test that hangs.
  timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Our side keeps sending while the peer reads nothing: its window shuts and
  // our stack probes it. The peer's own 4 MiB then goes through only if the
  // acknowledgements we send meanwhile are ones a shut window accepts.
  std::string flood = random_bytes(4 << 20, 11);
  std::jthread sender([&] {
    std::size_t sent = 0;
    while (sent < flood.size()) {
      ssize_t n = ::send(c.fd.get(), flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += std::size_t(n);
    }
    ::shutdown(c.fd.get(), SHUT_WR);
  });
  std::string back;
  std::vector<char> buf(65536);
  while (true) {
    ssize_t n = ::recv(c.fd.get(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    back.append(buf.data(), std::size_t(n));
  }
  ::shutdown(c.fd.get(), SHUT_RDWR);
  sender.join();
  std::string want;
  for (int i = 0; i < 16384; ++i)
    for (int b = 0; b < 256; ++b) want.push_back(char(b));
  ASSERT_EQ(back.size(), want.size());
  EXPECT_EQ(platform::sha256_hex(back), platform::sha256_hex(want));
}

TEST_F(HelperPeer, ClosingItsInputEndsItWithExitZero) {
  bring_up();
  auto c = dial("10.77.0.1", 7000);
  ASSERT_TRUE(c.reply && c.reply->ok);
  helper_->close_input();
  EXPECT_EQ(helper_->wait_exit(15s), 0);
  char buf[8];
  EXPECT_LE(::recv(c.fd.get(), buf, sizeof buf, 0), 0);
}

class HelperPeerWithPsk : public HelperPeer {
 protected:
  std::string psk() override { return testing::must_run({"wg", "genpsk"}); }
};

TEST_F(HelperPeerWithPsk, ConnectsWithTheRightPresharedKeyOnly) {
  bring_up();
  auto good = dial("10.77.0.1", 7000);
  ASSERT_TRUE(good.reply && good.reply->ok) << good.raw_reply;
  EXPECT_EQ(good.echo("psk"), "psk");

  auto cfg = config();
  cfg.presharedKey = testing::must_run({"wg", "genpsk"});
  auto r = call("up", cfg);  // replaces the tunnel
  ASSERT_TRUE(r.ok) << r.error;
  auto bad = dial("10.77.0.1", 7000);
  EXPECT_EQ(bad.raw_reply, R"({"ok":false,"code":"dialFailed","message":"no answer through the tunnel"})");
  auto s = call("status");
  ASSERT_TRUE(s.status);
  EXPECT_EQ(s.status->handshakeAgeSec, -1);
}

}  // namespace
}  // namespace novra::tunnel
