#include "novra-net/net_service.hpp"

#include <gtest/gtest.h>

#include "novra-net/tests/helper_fixture.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServer = "http://server.studio:8787";

class Supervisor : public testing::HelperFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys_.save(testing::sample_config()));
    service_ = make_service();
  }
  void TearDown() override { service_.reset(); }

  VpnState state() { return service_->state().get(); }
  int dials() {
    int n = 0;
    for (const auto& r : requests()) n += r == "dial server.studio";
    return n;
  }
  // Runs cycles until the state is `code`, at most `cycles` of them.
  void cycle_until(VpnStateCode code, int cycles) {
    for (int i = 0; i < cycles && state().state != code; ++i) {
      step(*service_);
      settle(*service_);
    }
    EXPECT_EQ(vpn_state_name(state().state), vpn_state_name(code));
  }

  std::unique_ptr<NetService> service_;
};

TEST_F(Supervisor, OffAndConfigurationErrorsTouchNothing) {
  ASSERT_TRUE(service_->start(false, keys_, kServer));
  EXPECT_EQ(state().state, VpnStateCode::off);
  EXPECT_FALSE(gateway_->tunnel_required);

  set_control({{"age", 10}, {"probeHost", "server.studio"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  auto helper = service_->helper();
  ASSERT_TRUE(helper);
  EXPECT_EQ(state().state, VpnStateCode::starting);
  EXPECT_TRUE(gateway_->tunnel_required);

  // A server URL without "://" fails before anything is stopped.
  auto bad = service_->start(true, keys_, "server.studio");
  EXPECT_EQ(bad.error(), NetError::conf_invalid("bad server URL server.studio"));
  EXPECT_EQ(service_->helper(), helper);

  ASSERT_TRUE(keys_.remove());
  EXPECT_EQ(service_->start(true, keys_, kServer).error(), NetError::not_configured());
  EXPECT_EQ(service_->helper(), helper);
  EXPECT_EQ(state().state, VpnStateCode::starting);

  ASSERT_TRUE(service_->start(false, keys_, kServer));
  EXPECT_FALSE(service_->helper());
  EXPECT_EQ(state().state, VpnStateCode::off);
  EXPECT_EQ(requests(), (std::vector<std::string>{"1 hello", "2 up", "3 shutdown"}));
}

TEST_F(Supervisor, StartFailureIsBlocked) {
  set_control({{"fail", {{"up", "no route"}}}});
  auto started = service_->start(true, keys_, kServer);
  EXPECT_EQ(started.error(), NetError::tunnel_unavailable("no route"));
  EXPECT_EQ(state().state, VpnStateCode::blocked);
  EXPECT_EQ(state().error, NetError::tunnel_unavailable("no route"));
  EXPECT_FALSE(service_->helper());
}

// The handshake age that still counts as live, the probe, and the way back
// from a stale handshake.
TEST_F(Supervisor, LiveLimitAndProbe) {
  set_control({{"age", 180}, {"rx", 7}, {"probeHost", "server.studio"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  EXPECT_EQ(step(*service_), 2s);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::connected);
  EXPECT_EQ(state().peer, (PeerStatus{.handshakeAgeSec = 180, .rxBytes = 7, .txBytes = 0}));
  EXPECT_TRUE(gateway_tunnel(*gateway_));
  EXPECT_EQ(dials(), 1);

  // Connected: the server is probed again only once 30 s have passed.
  for (int i = 0; i < 14; ++i) {
    step(*service_);
    settle(*service_);
  }
  EXPECT_EQ(dials(), 1);
  step(*service_);
  settle(*service_);
  EXPECT_EQ(dials(), 2);

  set_control({{"age", 181}, {"probeHost", "server.studio"}});
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::reconnecting);
  EXPECT_FALSE(gateway_tunnel(*gateway_));

  // Stale for more than 15 s after the change: blocked.
  for (int i = 0; i < 7; ++i) {
    step(*service_);
    settle(*service_);
    EXPECT_EQ(state().state, VpnStateCode::reconnecting) << i;
  }
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::blocked);
  EXPECT_EQ(state().error, NetError::tunnel_unavailable("the VPN server didn't answer"));

  // A fresh handshake and a server that answers 302 fail the probe.
  set_control({{"age", 3}, {"probeHost", "server.studio"}, {"httpStatus", "302 Found"}});
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().error, NetError::server_unreachable("HTTP/1.1 302"));
  set_control({{"age", 3}, {"probeHost", "server.studio"}, {"httpStatus", "204 No Content"}});
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::connected);
  EXPECT_TRUE(gateway_tunnel(*gateway_));
}

TEST_F(Supervisor, HandshakeThatNeverCompletesTurnsBlockedAfterTheGrace) {
  set_control({{"age", -1}, {"probeHost", "server.studio"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  for (int i = 0; i < 7; ++i) {  // t = 2 .. 14 s
    step(*service_);
    settle(*service_);
    EXPECT_EQ(state().state, VpnStateCode::starting) << i;
  }
  step(*service_);  // t = 16 s
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::blocked);
  EXPECT_EQ(state().error, NetError::tunnel_unavailable("the VPN server didn't answer"));
  EXPECT_EQ(dials(), 0);
}

TEST_F(Supervisor, WithoutKeepaliveTheProbeBringsTheTunnelUp) {
  ASSERT_TRUE(keys_.save(testing::sample_config(0)));
  set_control({{"age", -1}, {"probeHost", "server.studio"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  step(*service_);
  settle(*service_);
  EXPECT_EQ(dials(), 1);
  EXPECT_EQ(state().state, VpnStateCode::connected);
  EXPECT_TRUE(gateway_tunnel(*gateway_));
}

// An unreachable peer without keepalives: every cycle probes, and a failed
// probe keeps the tunnel starting for the grace, as a handshake that never
// completes does, before it says the server didn't answer.
TEST_F(Supervisor, WithoutKeepaliveAnUnreachablePeerKeepsTheGrace) {
  ASSERT_TRUE(keys_.save(testing::sample_config(0)));
  set_control({{"age", -1}, {"dialCode", "dialFailed"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  for (int i = 0; i < 7; ++i) {  // t = 2 .. 14 s
    step(*service_);
    settle(*service_);
    EXPECT_EQ(vpn_state_name(state().state), "starting") << i;
    EXPECT_FALSE(state().error) << i;
  }
  EXPECT_EQ(dials(), 7);
  step(*service_);  // t = 16 s
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::blocked);
  EXPECT_EQ(state().error, NetError::tunnel_unavailable("the VPN server didn't answer"));
  EXPECT_FALSE(gateway_tunnel(*gateway_));

  // Once the peer answers, the next probe brings the tunnel up.
  set_control({{"age", -1}, {"probeHost", "server.studio"}});
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::connected);
  EXPECT_TRUE(gateway_tunnel(*gateway_));
}

TEST_F(Supervisor, RestartBackoffDoublesToThirtySeconds) {
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  set_control({{"exitOn", "status"}, {"fail", {{"up", "no"}}}});
  std::vector<std::chrono::seconds> pauses;
  std::vector<std::string> states;
  for (int i = 0; i < 15; ++i) {
    pauses.push_back(step(*service_));
    settle(*service_);
    VpnState s = state();
    states.push_back(std::string(vpn_state_name(s.state)) + (s.error ? " " + s.error->detail : ""));
  }
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{2s, 2s, 1s, 2s, 2s, 2s, 4s, 2s, 8s, 2s, 16s, 2s, 30s, 2s, 30s}));
  EXPECT_EQ(states, (std::vector<std::string>{
                        "starting",             // the first status request ends the helper
                        "blocked restarting",  // a stopped helper is found; the back-off runs
                        "blocked no",          // the restart fails
                        "blocked restarting", "blocked no", "blocked restarting", "blocked no",
                        "blocked restarting", "blocked no", "blocked restarting", "blocked no",
                        "blocked restarting", "blocked no", "blocked restarting", "blocked no",
                    }));

  // A restart that works, and a cycle that finds the helper running, bring
  // the wait back to 1 s.
  set_control({{"age", -1}});
  EXPECT_EQ(step(*service_), 2s);
  EXPECT_EQ(step(*service_), 30s);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::starting);
  EXPECT_EQ(step(*service_), 2s);  // finds it running
  settle(*service_);
  set_control({{"exitOn", "status"}});
  EXPECT_EQ(step(*service_), 2s);  // the status request ends it
  settle(*service_);
  EXPECT_EQ(step(*service_), 2s);
  EXPECT_EQ(step(*service_), 1s);
}

TEST_F(Supervisor, RebindWhileConnected) {
  set_control({{"age", 5}, {"probeHost", "server.studio"}});
  ASSERT_TRUE(service_->start(true, keys_, kServer));
  step(*service_);
  settle(*service_);
  ASSERT_EQ(state().state, VpnStateCode::connected);
  service_->rebind();
  EXPECT_EQ(state().state, VpnStateCode::reconnecting);
  EXPECT_EQ(state().peer->handshakeAgeSec, 5);
  EXPECT_FALSE(gateway_tunnel(*gateway_));
  auto r = requests();
  ASSERT_GE(r.size(), 2u);
  EXPECT_TRUE(r[r.size() - 2].ends_with(" rebind"));
  EXPECT_TRUE(r.back().ends_with(" reset"));
  // The next cycle probes again and hands the dialer back.
  step(*service_);
  settle(*service_);
  EXPECT_EQ(state().state, VpnStateCode::connected);
  EXPECT_TRUE(gateway_tunnel(*gateway_));
}

}  // namespace
}  // namespace novra::net
