/*
 * Pins down the JSON and the equality rules of network errors, then the versioned state that
 * carries such an error to waiting readers. The two meet in set_vpn_state, where comparing old and
 * new values decides whether the version moves, so a change to error equality also changes who
 * gets woken.
 */
#include "novra-net/net_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-net/vpn_state.hpp"

namespace novra::net {
namespace {

TEST(NetError, UserTextsAndJson) {
  // Compared as dumped text, so key order and spacing count too. Messages ending in a parenthesis
  // use the R"j(...)j" form, because )" would otherwise end the literal early. An empty detail
  // still leaves the "connection failed: " prefix.
  const std::pair<NetError, std::string> cases[] = {
      {NetError::not_configured(), R"({"code":"notConfigured","message":"no studio VPN config on this device"})"},
      {NetError::not_allowed(), R"({"code":"notAllowed","message":"that address is outside the studio VPN"})"},
      {NetError::conf_invalid("missing Address"),
       R"({"code":"confInvalid","message":"this VPN file can't be used: missing Address"})"},
      {NetError::tunnel_unavailable("not connected"),
       R"j({"code":"tunnelUnavailable","message":"the studio VPN is not connected (not connected)"})j"},
      {NetError::dial_failed(""), R"({"code":"dialFailed","message":"connection failed: "})"},
      {NetError::server_unreachable("HTTP/1.1 503"),
       R"j({"code":"serverUnreachable","message":"the VPN is connected but the Novra server didn't respond (HTTP/1.1 503)"})j"},
      {NetError::helper_missing("x"), R"({"code":"helperMissing","message":"Novra's VPN component is missing or was blocked: x"})"},
      {NetError::helper_crashed("exited"), R"({"code":"helperCrashed","message":"Novra's VPN component stopped: exited"})"},
      {NetError::key_store_unavailable("k"),
       R"({"code":"keyStoreUnavailable","message":"can't access this device's VPN key in the keyring: k"})"},
  };
  for (const auto& [error, json] : cases) EXPECT_EQ(net_error_to_json(error).dump(), json);
}

TEST(NetError, EqualityIgnoresDetailOnlyWhereThereIsNone) {
  EXPECT_EQ(NetError::dial_failed("a"), NetError::dial_failed("a"));
  EXPECT_NE(NetError::dial_failed("a"), NetError::dial_failed("b"));
  EXPECT_NE(NetError::dial_failed("a"), NetError::tunnel_unavailable("a"));
  // The detail "x" is ignored for notAllowed, whereas dialFailed with "a" and with "b" differ
  // above.
  EXPECT_EQ((NetError{NetErrorCode::notAllowed, "x"}), NetError::not_allowed());
}

TEST(VpnStateWatch, WakesOnlyOnRealChange) {
  VpnStateWatch watch;
  // The baseline for the expectations below; it stays fixed until wait_changed moves it.
  std::uint64_t seen = watch.version();
  PeerStatus peer{.handshakeAgeSec = -1, .rxBytes = 1, .txBytes = 2};
  set_vpn_state(watch, VpnStateCode::blocked, NetError::helper_crashed("restarting"), peer);
  EXPECT_EQ(watch.version(), seen + 1);
  set_vpn_state(watch, VpnStateCode::blocked, NetError::helper_crashed("restarting"), peer);
  EXPECT_EQ(watch.version(), seen + 1);  // same value: nobody woken
  // From here each step changes one part of the value: the error detail, a byte counter, then the
  // presence of the peer. Each raises the version by exactly one.
  set_vpn_state(watch, VpnStateCode::blocked, NetError::helper_crashed("exited"), peer);
  EXPECT_EQ(watch.version(), seen + 2);
  peer.rxBytes = 5;
  set_vpn_state(watch, VpnStateCode::blocked, NetError::helper_crashed("exited"), peer);
  EXPECT_EQ(watch.version(), seen + 3);
  set_vpn_state(watch, VpnStateCode::blocked, NetError::helper_crashed("exited"), std::nullopt);
  EXPECT_EQ(watch.version(), seen + 4);
  // Already four versions behind, so the wait returns without needing another thread, and it
  // advances seen to the current version in one go.
  EXPECT_TRUE(watch.wait_changed(seen));
  EXPECT_EQ(seen, watch.version());
  // Nothing new is pending now, so the false result comes from closing the watch.
  watch.close();
  EXPECT_FALSE(watch.wait_changed(seen));

  VpnState s{.state = VpnStateCode::connected, .peer = PeerStatus{.handshakeAgeSec = -1, .rxBytes = 3, .txBytes = 4}};
  // An absent error is written as null, not left out. The order state, error, peer isn't
  // alphabetical, so the serializer can't use nlohmann's default key-sorted object.
  EXPECT_EQ(vpn_state_to_json(s).dump(),
            R"({"state":"connected","error":null,"peer":{"handshakeAgeSec":-1,"rxBytes":3,"txBytes":4}})");
}

}  // namespace
}  // namespace novra::net
