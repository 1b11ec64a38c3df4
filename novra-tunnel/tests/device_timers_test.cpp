// The device's handshake timers on a test clock, against a UDP socket that
// takes its initiations and never answers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "novra-core/hex.hpp"
#include "novra-tunnel/noise/messages.hpp"
#include "novra-tunnel/noise/primitives.hpp"
#include "novra-tunnel/wg/device.hpp"
#include "platform/clock.hpp"
#include "platform/unique_fd.hpp"

namespace novra::tunnel::wg {
namespace {

using namespace std::chrono_literals;

// An IPv4 packet from 10.0.0.2 to 10.0.0.1 of 28 bytes.
std::vector<std::uint8_t> packet_to_peer() {
  std::vector<std::uint8_t> p(28, 0);
  p[0] = 0x45;
  p[3] = 28;
  p[9] = 17;
  p[12] = 10, p[15] = 2;
  p[16] = 10, p[19] = 1;
  return p;
}

class DeviceTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(noise::crypto_ready());
    sink_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(sink_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    auto ours = noise::generate_keypair(), theirs = noise::generate_keypair();
    device_ = std::make_unique<Device>(clock_, [](std::string) {}, [](Packets) {}, 1420);
    ASSERT_TRUE(device_->ipc_set(fmt::format(
        "private_key={}\npublic_key={}\nendpoint=127.0.0.1:{}\nallowed_ip=10.0.0.0/24\n",
        core::hex_lower(std::span<const std::uint8_t>(ours.priv)),
        core::hex_lower(std::span<const std::uint8_t>(theirs.pub)), ntohs(a.sin_port))));
    ASSERT_TRUE(device_->up());
  }
  void TearDown() override { device_.reset(); }

  // Initiations that arrive within `wait` of real time.
  int initiations(std::chrono::milliseconds wait) {
    int count = 0;
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{sink_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return count;
      std::uint8_t buf[2048];
      ssize_t n = ::recv(sink_.get(), buf, sizeof buf, 0);
      if (n == ssize_t(noise::kInitiationSize) && buf[0] == 1) ++count;
    }
  }

  platform::ManualClock clock_;
  platform::UniqueFd sink_;
  std::unique_ptr<Device> device_;
};

TEST_F(DeviceTimers, RetriesAfterFiveSecondsWithJitterAndGivesUpAfterNinety) {
  auto packet = packet_to_peer();
  device_->send_packet(packet);
  EXPECT_EQ(initiations(300ms), 1) << "the first packet starts a handshake at once";
  // Not before the retry time...
  clock_.advance(4900ms);
  EXPECT_EQ(initiations(200ms), 0);
  // ...and within its jitter after it.
  clock_.advance(100ms + 333ms);
  EXPECT_EQ(initiations(300ms), 1);
  // Retries go on until 90 s after the first attempt, then stop.
  int retried = 0;
  for (int i = 0; i < 20; ++i) {
    clock_.advance(5333ms);
    retried += initiations(100ms);
  }
  EXPECT_GE(retried, 14);
  EXPECT_LE(retried, 17);
  clock_.advance(10s);
  EXPECT_EQ(initiations(300ms), 0) << "given up";
  // A new packet starts again.
  device_->send_packet(packet);
  EXPECT_EQ(initiations(300ms), 1);
}

TEST_F(DeviceTimers, SendsNothingForPacketsOutsideAllowedIPs) {
  auto packet = packet_to_peer();
  packet[16] = 192;  // to 192.0.0.1
  device_->send_packet(packet);
  EXPECT_EQ(initiations(300ms), 0);
  auto get = device_->ipc_get();
  ASSERT_TRUE(get);
  EXPECT_NE(get->find("tx_bytes=0\n"), std::string::npos) << *get;
  EXPECT_NE(get->find("last_handshake_time_sec=0\n"), std::string::npos);
}

TEST(DeviceConfig, RefusesUapiTextItDoesNotKnow) {
  platform::ManualClock clock;
  Device d(clock, [](std::string) {}, [](Packets) {}, 1420);
  struct Case {
    const char* text;
    const char* failure;
  };
  const Case cases[] = {
      {"private_key=zz\n", "invalid UAPI value for private_key: \"zz\""},
      {"endpoint=1.2.3.4:5\n", "invalid UAPI key \"endpoint\""},
      {"no equals\n", "invalid UAPI line \"no equals\""},
      {"listen_port=70000\n", "invalid UAPI value for listen_port: \"70000\""},
  };
  for (const Case& c : cases) {
    auto r = d.ipc_set(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.failure);
  }
  std::string key(64, 'a');
  ASSERT_TRUE(d.ipc_set("public_key=" + key + "\nallowed_ip=10.0.0.0/8\nendpoint=[fd00::1]:51820\n"));
  EXPECT_EQ(d.ipc_set("public_key=" + std::string(64, 'b') + "\n").error().text, "this device holds one peer only");
  EXPECT_EQ(d.ipc_set("public_key=" + key + "\nallowed_ip=10.0.0.0\n").error().text,
            "invalid UAPI value for allowed_ip: \"10.0.0.0\"");
  auto get = d.ipc_get();
  ASSERT_TRUE(get);
  EXPECT_NE(get->find("endpoint=[fd00::1]:51820\n"), std::string::npos) << *get;
  EXPECT_NE(get->find("allowed_ip=10.0.0.0/8\n"), std::string::npos) << *get;
}

}  // namespace
}  // namespace novra::tunnel::wg
