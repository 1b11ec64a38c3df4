// The gate's identities, its cache windows and its refusals, against the fake
// team server and the fake cloud with a clock the test moves.
#include "novra-mcp/session_gate.hpp"

#include "src/mcp/tests/mcp_fixture.hpp"

namespace novra::app::mcp {
namespace {

using nlohmann::json;

// Replaces the server's clock with a number the test sets, so cache windows of 45 and 90 seconds
// are crossed without waiting.
class Gate : public testing::McpFixture {
 protected:
  Gate() {
    state_->now_ms = [this] { return now_.load(); };
  }
  // Milliseconds. Atomic because server threads may read the clock while the test advances it.
  std::atomic<std::uint64_t> now_{1'000'000};
};

TEST_F(Gate, NoSessionIsNotSignedIn) {
  auto r = mcp_gate_check(ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, McpGateFailureKind::not_signed_in);
}

// The times are counted from the first verdict: at 10 s it is reused, at 60 s a failing server is
// asked but the verdict still holds, and at 95 s the failure comes through. Riding out a failure
// does not renew the verdict; otherwise the check at 95 s, only 35 s after the ride, would still
// pass.
TEST_F(Gate, StudioVerdictIsReusedThenRiddenOutThenRefused) {
  {
    std::lock_guard lock(app_state_->server_session->mutex);
    // Written straight into the state, without announcing a change, and with two extra slashes
    // that the request target must not show.
    app_state_->server_session->value = ServerSession{team_.base_url() + "//", team_.token()};
  }
  auto first = mcp_gate_check(ctx());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->username, "studio-user-1");
  EXPECT_EQ(team_.count("GET", "/v1/me"), 1u);
  auto sent = team_.requests().back();
  EXPECT_EQ(sent.target, "/v1/me") << "trailing slashes trimmed";
  EXPECT_EQ(sent.headers["authorization"], "Bearer " + team_.token());

  now_ += 10'000;
  ASSERT_TRUE(mcp_gate_check(ctx()));
  EXPECT_EQ(team_.count("GET", "/v1/me"), 1u) << "a fresh verdict is reused";

  team_.set_me_reply({500, "down"});
  now_ += 50'000;  // 60 s after the verdict
  auto riding = mcp_gate_check(ctx());
  ASSERT_TRUE(riding) << "within 90 s a failure rides on the last verdict";
  EXPECT_EQ(team_.count("GET", "/v1/me"), 2u);

  now_ += 35'000;  // 95 s
  auto offline = mcp_gate_check(ctx());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, McpGateFailureKind::offline);
  EXPECT_EQ(offline.error().message, "HTTP 500");

  // The last good verdict is now too old to ride on, so each malformed body shows its own error
  // without the clock moving.
  team_.set_me_reply({200, R"({"displayName":"x"})"});
  EXPECT_EQ(mcp_gate_check(ctx()).error().message, "me body carried no id");
  team_.set_me_reply({200, "not json"});
  EXPECT_TRUE(mcp_gate_check(ctx()).error().message.starts_with("me body: "));

  team_.set_me_reply({200, R"({"id":"studio-user-1"})"});
  ASSERT_TRUE(mcp_gate_check(ctx()));
  // The 200 characters are longer than the message keeps, which is the first 120.
  team_.set_me_reply({403, std::string(200, 'z')});
  // The verdict was renewed just above, so 46 s is enough to pass the 45 s reuse window. It is
  // still under 90 s, which shows that a refusal, unlike a 500, never rides on the last verdict.
  now_ += 46'000;
  auto refused = mcp_gate_check(ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, McpGateFailureKind::refused);
  EXPECT_EQ(refused.error().message, "HTTP 403 " + std::string(120, 'z'));
  std::lock_guard lock(state_->gate_cache.mutex);
  EXPECT_FALSE(state_->gate_cache.value.confirmedIdentity) << "a refusal empties the cache";
}

TEST_F(Gate, CloudCheckCarriesTheChosenCompanyWithoutAnotherRequest) {
  sign_in_cloud("ada@example.com");
  auto first = mcp_gate_check(ctx());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->username, "ada@example.com");
  EXPECT_EQ(first->email, "ada@example.com");
  EXPECT_EQ(first->company, std::nullopt);
  // Taken as a baseline so the later checks can tell a cached identity from a new request.
  const std::size_t asked = cloud_fake_.count("GET", "/auth/v1/user");
  EXPECT_EQ(asked, 1u);

  // The clock stands still here, so the second check reuses the identity and still shows the new
  // company: the choice is not frozen into the cached verdict.
  run("agent_mcp_set_cloud_company", {{"orgId", "org-1"}, {"name", "North"}});
  auto second = mcp_gate_check(ctx());
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->company);
  EXPECT_EQ(second->company->orgId, "org-1");
  EXPECT_EQ(second->company->name, "North");
  EXPECT_EQ(second->company->role, std::nullopt);
  EXPECT_EQ(cloud_fake_.count("GET", "/auth/v1/user"), asked);

  now_ += 50'000;
  ASSERT_TRUE(mcp_gate_check(ctx()));
  EXPECT_EQ(cloud_fake_.count("GET", "/auth/v1/user"), asked + 1) << "after 45 s the issuer is asked again";
}

TEST_F(Gate, CloudRecordOfAnotherAccountIsRefused) {
  sign_in_cloud("ada@example.com");
  auto session = cloud_->session();
  ASSERT_TRUE(session);
  // Only the stored account id changes. The access token is still the one issued to the first
  // account, so the issuer's answer and the record disagree.
  session->user_id = "someone-else";
  ASSERT_TRUE(cloud_->store(*session));
  auto refused = mcp_gate_check(ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, McpGateFailureKind::refused);
  EXPECT_EQ(refused.error().message, "HTTP 403 cloud session belongs to a different account");
}

TEST_F(Gate, CloudRefusalAfterTheRefreshStopsTheServer) {
  // Enabling comes before any session exists; the server starts listening once the sign-in is
  // announced through the hooks.
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  sign_in_cloud("ada@example.com");
  wait_status(true);
  // Goes past the 45 s window so that the gate has to ask the issuer.
  now_ += 50'000;
  // Enough refusals for the watchdog too, which may ask at the same moment.
  cloud_fake_.add_fault({"GET", "/auth/v1/user", 20, novra::testing::FaultKind::status, 401, R"({"msg":"bad jwt"})", {}});
  auto refused = mcp_gate_check(ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, McpGateFailureKind::refused);
  EXPECT_EQ(refused.error().message, R"(HTTP 401 {"msg":"bad jwt"})");
  // The stop runs in the background, so the state is polled instead of read once.
  wait_status(false);
}

}  // namespace
}  // namespace novra::app::mcp
