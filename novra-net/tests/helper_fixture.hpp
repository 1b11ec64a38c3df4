/*
 * Prepares the surroundings for tests that run against the fake helper. Two environment variables
 * point the helper to files in a scratch directory: a test scripts its behaviour with set_control
 * and reads back what it was asked with requests. The launch settings and the service share one
 * manual clock, so the supervisor's pauses end when a test advances it. step and settle follow the
 * supervisor by its count of pauses, and waits_seen_ marks the last pause that step has used up.
 */
#pragma once
// The fake helper, its control file and request log, a credential store
// holding a configuration, a gateway record and a manual clock: what the
// helper-client, supervisor and gateway tests share.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "novra-net/gateway_state.hpp"
#include "novra-net/key_store.hpp"
#include "novra-net/net_service.hpp"
#include "novra-net/tests/test_keys.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net::testing {

// Admits every client; the gateway tests that check the policy bring their own.
class AllowAll final : public PeerCheck {
 public:
  bool allow_peer(const sockaddr_storage&, const sockaddr_storage&) override { return true; }
  std::uint32_t owner_pid(const sockaddr_storage&, const sockaddr_storage&) override { return 0; }
};

inline TunnelConfig sample_config(std::uint16_t keepalive = 25) {
  TunnelConfig c;
  c.privateKey = kPrivateKey;
  c.addresses = {"10.0.0.2/32"};
  c.publicKey = kPublicKey;
  c.endpoint = "127.0.0.1:51820";
  c.allowedIPs = {"10.0.0.0/24"};
  c.keepalive = keepalive;
  return c;
}

class HelperFixture : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so dir_ has to stay ahead of the
  // two variables built from its path, and creds_ ahead of keys_.
  HelperFixture()
      : control_env_("NOVRA_FAKE_HELPER_CONTROL", (dir_.path() / "control.json").c_str()),
        log_env_("NOVRA_FAKE_HELPER_LOG", (dir_.path() / "requests.log").c_str()),
        keys_(creds_, [this](std::string_view s) { secrets_.emplace_back(s); }) {
    set_control({});
  }

  void set_control(const nlohmann::json& control) {
    // The text goes to a temporary file that is closed at the end of this statement and then
    // renamed over the old one. A helper that reads at the same moment gets the old or the new
    // control, never half of one.
    std::ofstream(dir_.path() / "control.json.tmp") << control.dump();
    std::filesystem::rename(dir_.path() / "control.json.tmp", dir_.path() / "control.json");
  }

  std::vector<std::string> requests() const {
    // If no log has been written yet the stream does not open and the list is empty.
    std::ifstream in(dir_.path() / "requests.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The callbacks capture this fixture and the clock is passed by pointer, so what is started from
  // these settings must not outlive the test.
  HelperLaunch launch() {
    return HelperLaunch{.helper_path = FAKE_HELPER,
                        .helper_log = [this](std::string_view l) {
                          std::lock_guard lock(log_mutex_);
                          helper_log_.emplace_back(l);
                        },
                        .register_secret = [this](std::string_view s) { secrets_.emplace_back(s); },
                        .clock = &clock_};
  }

  std::unique_ptr<NetService> make_service() {
    // Each call replaces gateway_ with a fresh state that the service shares, so a test can look
    // at the state the service works on.
    gateway_ = std::make_shared<GatewayState>(std::make_shared<AllowAll>(), GatewayTargets{});
    return std::make_unique<NetService>(gateway_, 0,
                                        NetServiceOptions{.helper_path = FAKE_HELPER,
                                                          .helper_log = nullptr,
                                                          .register_secret = nullptr,
                                                          .clock = &clock_,
                                                          .probe_limit = std::chrono::seconds(2)});
  }

  // Waits for the supervisor's next pause, answers its length and moves the
  // clock to its end.
  std::chrono::seconds step(NetService& service) {
    // The limit uses the real clock, since clock_ stands still until a test moves it.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      // Only a count above waits_seen_ is a new pause. Without this check a second call could take
      // the same pause again before the supervisor has woken.
      if (service.supervisor_waits() > waits_seen_) {
        // The count and the end time are two separate reads; with no end time the supervisor is
        // not pausing right now, and the loop tries again.
        if (auto until = service.supervisor_waiting_until()) {
          waits_seen_ = service.supervisor_waits();
          // The length has to be taken before the clock moves, as the difference is zero
          // afterwards. Only the returned value is rounded; the clock advances by the exact rest.
          auto length = std::chrono::round<std::chrono::seconds>(*until - clock_.now());
          clock_.advance(*until - clock_.now());
          return length;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the supervisor did not pause";
    return std::chrono::seconds(-1);
  }

  // Lets the cycle that the last step woke finish: it ends in the next pause.
  void settle(NetService& service) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      // Neither waits_seen_ nor the clock changes here, so the next step returns this very pause.
      if (service.supervisor_waits() > waits_seen_ && service.supervisor_waiting_until()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the supervisor did not pause again";
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv control_env_;
  novra::testing::ScopedEnv log_env_;
  platform::ManualClock clock_;
  platform::MemoryCredentialStore creds_;
  std::vector<std::string> secrets_;
  TunnelKeyStore keys_;
  std::shared_ptr<GatewayState> gateway_;
  std::mutex log_mutex_;  // guards helper_log_
  std::vector<std::string> helper_log_;
  std::uint64_t waits_seen_ = 0;
};

}  // namespace novra::net::testing
