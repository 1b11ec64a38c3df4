/*
 * Checks how a server URL becomes a probe target and how the probe's outcome is reported. Loopback
 * servers supply real HTTP and TLS answers through a dialer that connects directly, while a second
 * dialer returns a chosen error to show which dial failures are translated.
 */
#include "novra-net/server_probe.hpp"

#include <gtest/gtest.h>

#include "novra-net/gateway_state.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/loopback_https_server.hpp"

namespace novra::net {
namespace {

using novra::testing::HttpReply;

// Connects straight to the destination, as the tunnel would inside the studio.
class DirectDialer final : public TunnelDialer {
 public:
  // Resolves first and passes a resolver error on unchanged; otherwise it returns a connected
  // socket for the probe to talk over.
  std::expected<platform::UniqueFd, NetError> dial(std::string_view host, std::uint16_t port) override {
    auto addresses = resolve_host(host, port);
    if (!addresses) return std::unexpected(addresses.error());
    return gateway_connect_direct(*addresses);
  }
};

// Opens no socket: whatever the host and port, dial gives back the error it was built with.
class Refusing final : public TunnelDialer {
 public:
  explicit Refusing(NetError e) : error_(std::move(e)) {}
  std::expected<platform::UniqueFd, NetError> dial(std::string_view, std::uint16_t) override {
    return std::unexpected(error_);
  }

 private:
  NetError error_;
};

TEST(ServerProbe, HttpsServersAreSpokenToOverTls) {
  novra::testing::LoopbackHttpsServer tls;
  tls.route("/v1/health", HttpReply{.status = 200, .body = "ok"});
  auto target = probe_target_for(tls.base_url());
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->tls);
  EXPECT_EQ(target->path, "/v1/health");
  DirectDialer direct;
  auto answered = probe_server(direct, *target);
  EXPECT_TRUE(answered) << net_error_display(answered.error());
  EXPECT_EQ(tls.requests(), 1u);

  // Plain HTTP to the same server gets no status line from it.
  target->tls = false;
  auto plain = probe_server(direct, *target, std::chrono::seconds(2));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, NetErrorCode::serverUnreachable);
}

TEST(ServerProbe, StatusLinesAndDialErrors) {
  // Captured by reference, so assigning it later changes the answers of the running server. Other
  // paths get 404, so a successful probe also shows that "/ignored" was replaced by the health
  // path.
  int status = 204;
  novra::testing::LoopbackHttpServer server([&](const novra::testing::HttpRequest& r) {
    return HttpReply{.status = r.path() == "/v1/health" ? status : 404};
  });
  auto target = probe_target_for(server.base_url() + "/ignored");
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->tls);
  DirectDialer direct;
  EXPECT_TRUE(probe_server(direct, *target));
  // A redirect counts as a failure, and the protocol version and status code become the detail.
  status = 302;
  EXPECT_EQ(probe_server(direct, *target).error(), NetError::server_unreachable("HTTP/1.1 302"));

  // A tunnel or dial failure is reported as an unreachable server with its detail kept; notAllowed
  // and helperCrashed pass through as they are.
  const std::pair<NetError, NetError> dial_errors[] = {
      {NetError::tunnel_unavailable("no answer through the tunnel"), NetError::server_unreachable("no answer through the tunnel")},
      {NetError::dial_failed("refused"), NetError::server_unreachable("refused")},
      {NetError::not_allowed(), NetError::not_allowed()},
      {NetError::helper_crashed("data channel closed"), NetError::helper_crashed("data channel closed")},
  };
  for (const auto& [from, to] : dial_errors) {
    Refusing dialer(from);
    EXPECT_EQ(probe_server(dialer, *target).error(), to);
  }
  // Without an explicit port, https gives 443; without a scheme there is no target at all.
  EXPECT_EQ(probe_target_for("https://Studio.Example")->port, 443);
  EXPECT_FALSE(probe_target_for("studio.example"));
}

}  // namespace
}  // namespace novra::net
