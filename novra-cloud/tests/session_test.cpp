// The session slot, its credential entry, token refresh and sign-out, against
// the fake backend.
#include <gtest/gtest.h>

#include <thread>

#include "novra-cloud/auth_response.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"

namespace novra::cloud {
namespace {

using testing::CloudFixture;
using novra::testing::Fault;
using novra::testing::FaultKind;

// The credential store key of the session entry. The tests read and write it directly to see or
// prepare what a start would find.
const std::string kTarget = "session.com.pellam.quillmarsh/cloud";

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class Session : public CloudFixture {};

TEST_F(Session, SignInIsStoredAnnouncedAndSurvivesARestart) {
  CloudSessionInfo info = sign_in("Ada@Example.com");
  EXPECT_TRUE(info.signedIn);
  EXPECT_EQ(info.email, "Ada@Example.com");
  EXPECT_EQ(info.userId, fake.user_id_for("Ada@Example.com"));
  ASSERT_EQ(announced().size(), 1u);
  EXPECT_TRUE(announced()[0].signedIn);
  EXPECT_EQ(mcp_notices, 1);

  auto entry = store.read(kTarget);
  ASSERT_TRUE(entry);
  auto session = cloud->session();
  ASSERT_TRUE(session);
  // The entry is compact JSON with a fixed key order, compared as text. The doubled braces are how
  // fmt writes a literal brace.
  EXPECT_EQ(*entry, fmt::format(R"({{"access":"{}","refresh":"{}","expiry":{},"user_id":"{}","email":"Ada@Example.com"}})",
                                session->access, session->refresh, session->expiry, session->user_id));
  EXPECT_TRUE(secret_registered(session->access));
  EXPECT_TRUE(secret_registered(session->refresh));

  fake.clear_requests();
  // A new context has no session in memory, so the equal session below must have come from the
  // credential store. Requests were cleared first so that the sign-in's own traffic does not
  // count.
  reset_context();
  EXPECT_EQ(cloud->session(), session);
  EXPECT_TRUE(fake.requests().empty()) << "loading sends nothing";
}

TEST_F(Session, EntryIsReadStrictlyAndLeftAloneWhenUnreadable) {
  // Key order, unknown keys and a null or absent email are tolerated. A missing user_id, a
  // repeated key, text after the object, and an expiry that is fractional or negative make the
  // entry unreadable. The array form is refused too, although it holds the same values.
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {R"({"access":"a","refresh":"r","expiry":5,"user_id":"u"})", true},
      {R"({"extra":1,"user_id":"u","expiry":5,"refresh":"r","access":"a"})", true},
      {R"({"access":"a","refresh":"r","expiry":5,"user_id":"u","email":null})", true},
      {R"({"access":"a","refresh":"r","expiry":5})", false},
      {R"({"access":"a","refresh":"r","expiry":5,"user_id":"u"} x)", false},
      {R"({"access":"a","refresh":"r","expiry":5.5,"user_id":"u"})", false},
      {R"({"access":"a","refresh":"r","expiry":-1,"user_id":"u"})", false},
      {R"({"access":"a","access":"b","refresh":"r","expiry":5,"user_id":"u"})", false},
      {R"(["a","r",5,"u",null])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store.write(kTarget, "session", c.text));
    // The session is loaded on first use, so each entry needs a fresh context to be read.
    reset_context();
    EXPECT_EQ(cloud->session().has_value(), c.loads) << c.text;
    EXPECT_EQ(store.read(kTarget).value(), c.text) << "the entry is never rewritten by loading";
  }
  ASSERT_TRUE(store.write(kTarget, "session", R"({"access":"a","refresh":"r","expiry":5,"user_id":"u"})"));
  reset_context();
  EXPECT_EQ(cloud->session()->email, std::nullopt);
}

TEST_F(Session, MissingEmailIsWrittenAsNull) {
  // store() is called directly here, without a sign-in, which is why no announcement is expected
  // at the end.
  ASSERT_TRUE(cloud->store(CloudSession{"access-token-1", "refresh-token-1", "u", std::nullopt, 77}));
  EXPECT_EQ(store.read(kTarget).value(),
            R"({"access":"access-token-1","refresh":"refresh-token-1","expiry":77,"user_id":"u","email":null})");
  reset_context();
  EXPECT_EQ(cloud->session()->email, std::nullopt);
  EXPECT_TRUE(announced().empty()) << "storing alone announces nothing";
}

TEST_F(Session, FirstUsesLoadTheEntryOnce) {
  ASSERT_TRUE(store.write(kTarget, "session", R"({"access":"a","refresh":"r","expiry":5,"user_id":"u"})"));
  reset_context();
  // Counted after the reset, so that the difference covers just the reads caused by the threads.
  std::size_t before = store.read_count();
  std::vector<std::thread> threads;
  // Eight threads race for the first use. One of them must load while the others wait for its
  // result, since each has to see the signed-in session although the store is read once.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_TRUE(cloud->session_info().signedIn); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.read_count() - before, 1u);
}

TEST_F(Session, StoreFailuresKeepThePreviousSession) {
  sign_in();
  auto before = cloud->session();
  std::string entry = store.read(kTarget).value();

  CloudSession huge = *before;
  // A token this long makes the entry more than the store will take. The old session has to
  // survive in memory and in the store alike, so the write must succeed before the slot changes.
  huge.access = std::string(1300, 'x');
  auto too_long = cloud->store(huge);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().message.starts_with("keychain write: ")) << too_long.error().message;
  EXPECT_EQ(too_long.error().code, core::ApiErrorCode::internal);
  EXPECT_EQ(cloud->session(), before);
  EXPECT_EQ(store.read(kTarget).value(), entry);

  store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::failed, "keyring locked"});
  // The server does issue new tokens here, but they cannot be saved. The refresh then fails as a
  // whole, and the tokens from before stay in use.
  auto refreshed = cloud_force_refresh(*cloud);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message, "keychain write: keyring locked");
  EXPECT_EQ(cloud->session(), before);

  // An unavailable store has a message of its own, without the "keychain write" prefix and without
  // the detail "no bus".
  store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::unavailable, "no bus"});
  EXPECT_EQ(cloud->store(huge).error().message, "keychain unavailable");
}

TEST_F(Session, SignOutClearsEverythingEvenOffline) {
  sign_in();
  {
    // The inner scope gives the lock back before the sign-out, which has to clear these same
    // tickets.
    auto streams = cloud->streams().lock();
    streams.tickets["tok"] = StreamTicket{};
  }
  std::string access = cloud->session()->access;
  fake.stop();  // the network is down
  // Sign-out reports success although its request cannot reach the server: the local state decides
  // the result.
  ASSERT_TRUE(cloud_sign_out_blocking(*cloud));
  EXPECT_FALSE(cloud->session());
  EXPECT_FALSE(store.read(kTarget));
  EXPECT_TRUE(cloud->streams().lock().tickets.empty());
  // One announcement comes from the sign-in and one from the sign-out.
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_FALSE(announced()[1].signedIn);
  reset_context();
  EXPECT_FALSE(cloud->session()) << "the next start is signed out";
}

TEST_F(Session, SignOutTellsTheServerWithTheStoredToken) {
  sign_in();
  std::string access = cloud->session()->access;
  // The token is far past its expiry, which would normally call for a refresh. The single request
  // expected below proves that sign-out does not make one first.
  clock_offset = 100000;  // long expired: still sent as it is
  fake.clear_requests();
  ASSERT_TRUE(cloud_sign_out_blocking(*cloud));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + access);
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(Session, SignOutWhenSignedOutSendsNothingButAnnounces) {
  // The announcement goes out even though nothing changed, so listeners can rely on one for this
  // sign-out too.
  ASSERT_TRUE(cloud_sign_out_blocking(*cloud));
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_EQ(announced().size(), 1u);
  EXPECT_FALSE(announced()[0].signedIn);
}

TEST_F(Session, SignOutSucceedsWhereTheStoreHasNothingToDelete) {
  using Kind = platform::CredentialErrorKind;
  // In both cases no entry is left that could be deleted, so sign-out counts as done, with or
  // without a session in memory.
  for (Kind kind : {Kind::no_entry, Kind::unavailable}) {
    for (bool signed_in : {false, true}) {
      if (signed_in) sign_in();
      // Set after the sign-in and cleared at the end of the round, so that the failure touches the
      // sign-out alone.
      store.fail_removes(platform::CredentialError{kind, "secret service delete: Could not connect: No such file or directory"});
      auto out = cloud_sign_out_blocking(*cloud);
      EXPECT_TRUE(out) << static_cast<int>(kind) << " signed in " << signed_in << ": " << (out ? "" : out.error().message);
      EXPECT_FALSE(cloud->session());
      EXPECT_FALSE(announced().back().signedIn);
      store.fail_removes(std::nullopt);
    }
  }
  std::lock_guard lock(events_mutex);
  // The message after << is evaluated only if the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(Session, SignOutWhoseEntryCannotBeDeletedIsReported) {
  sign_in();
  // Unlike a missing entry or an unavailable store, this failure may leave the entry in place, so
  // it must reach the caller. The error and the logged warning word the same cause differently.
  store.fail_removes(platform::CredentialError{platform::CredentialErrorKind::failed, "keyring locked"});
  auto out = cloud_sign_out_blocking(*cloud);
  ASSERT_FALSE(out) << "the next start would be signed in again";
  EXPECT_EQ(out.error().message, "keychain delete: keyring locked");
  EXPECT_EQ(out.error().code, core::ApiErrorCode::internal);
  EXPECT_FALSE(cloud->session()) << "memory is signed out all the same";
  EXPECT_FALSE(announced().back().signedIn);
  std::lock_guard lock(events_mutex);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "cloud: keychain delete failed: keyring locked");
}

TEST(RefreshMargin, SpreadOverTokens) {
  // The margin is derived from the token's text, so a given token gets the same margin each time
  // while different tokens come due at different moments.
  EXPECT_EQ(cloud_refresh_margin("abc"), 522u);
  EXPECT_EQ(cloud_refresh_margin(""), 453u);
  // With 522 seconds left and a margin of 522 the refresh is due, so the limit is inclusive. One
  // second more, and it is not.
  CloudSession s{"abc", "r", "u", std::nullopt, 1000 + 522};
  EXPECT_TRUE(cloud_session_needs_refresh(s, 1000));
  s.expiry += 1;
  EXPECT_FALSE(cloud_session_needs_refresh(s, 1000));
  // A character beyond the BMP is mixed as two UTF-16 units.
  EXPECT_NE(cloud_refresh_margin("\xF0\x9F\x98\x80"), cloud_refresh_margin("\xEF\xBF\xBD"));
}

// Starts each test signed in, with a copy of the first session to compare against and an empty
// request log, so that request counts cover the test's own traffic.
class Refresh : public CloudFixture {
 protected:
  void SetUp() override {
    sign_in();
    old_ = *cloud->session();
    fake.clear_requests();
  }
  // Seconds left on the old token after the move.
  void leave_seconds(std::uint64_t left) { clock_offset = old_.expiry - unix_now_secs() - left; }
  CloudSession old_;
};

TEST_F(Refresh, ConcurrentCallersShareOneRefresh) {
  // The clock must move before the threads start, so that all of them find the token due.
  leave_seconds(30);  // inside every margin (60 s at the least)
  fake.set_access_lifetime(100000);  // the next token is not due at the moved clock
  // The vector has its full size before the threads start, so each thread writes to its own
  // element and none of them moves.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (auto& t : tokens) threads.emplace_back([&] { t = cloud_access_token(*cloud).value_or("failed"); });
  for (auto& t : threads) t.join();
  // The callers that lose the race must look at the session again and take the new token.
  // Refreshing on their own would send more requests.
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);
  auto now = cloud->session();
  ASSERT_TRUE(now);
  EXPECT_NE(now->access, old_.access);
  for (const auto& t : tokens) EXPECT_EQ(t, now->access);
  EXPECT_EQ(now->user_id, old_.user_id);
  EXPECT_EQ(store.read(kTarget).value(), cloud_session_entry_text(*now).value()) << "stored before it is used";
  // The one announcement is the sign-in from SetUp.
  EXPECT_EQ(announced().size(), 1u) << "a refresh is not announced";
}

TEST_F(Refresh, NotDueSendsNothing) {
  EXPECT_EQ(cloud_access_token(*cloud).value(), old_.access);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Refresh, RefusedRefreshSignsOutAndAnnounces) {
  fake.revoke_refresh_tokens();
  // The server's refusal of the refresh token ends the session: it leaves memory and the store,
  // and the caller gets the same error as someone who never signed in.
  auto forced = cloud_force_refresh(*cloud);
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().message, "cloud:not_signed_in: sign in to Novra Cloud");
  EXPECT_FALSE(cloud->session());
  EXPECT_FALSE(store.read(kTarget));
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_FALSE(announced()[1].signedIn);
}

TEST_F(Refresh, RefusedRefreshInsideAccessTokenStillServesTheOldTokenOnce) {
  fake.revoke_refresh_tokens();
  // With 60 seconds left a refresh is due, but the old access token still works. The call that
  // meets the refusal returns that token although the session is already cleared, and the next
  // call finds no session.
  leave_seconds(60);
  EXPECT_EQ(cloud_access_token(*cloud).value(), old_.access);
  EXPECT_FALSE(cloud->session());
  EXPECT_EQ(cloud_access_token(*cloud).error().message, "cloud:not_signed_in: sign in to Novra Cloud");
}

TEST_F(Refresh, PassingFailuresUseTheOldTokenWhileItLasts) {
  // The fault answers two requests, one for each call below.
  fake.add_fault(Fault{"POST", "/auth/v1/token", 2, FaultKind::status, 503, "", {}});
  // With 10 seconds left the old token is still handed out after a failed refresh, while with 5
  // left it is considered too short-lived and the failure is reported. The limit lies between the
  // two.
  leave_seconds(10);
  EXPECT_EQ(cloud_access_token(*cloud).value(), old_.access);
  leave_seconds(5);
  auto failed = cloud_access_token(*cloud);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cloud:unexpected_failure: HTTP 503");
  EXPECT_EQ(failed.error().retryable, true);
  // A server error is not a refusal, so a later call can try the same refresh token again.
  EXPECT_EQ(cloud->session(), old_) << "the session stays";
}

TEST_F(Refresh, OtherStatusesAreMappedAndKeepTheSession) {
  // 429 has a named code, while the other two fall back to http_ plus the number. The redirect is
  // reported as a status and not followed.
  struct Case {
    int status;
    std::string message;
  } cases[] = {{408, "cloud:http_408: HTTP 408"}, {429, "cloud:over_request_rate_limit: HTTP 429"},
               {302, "cloud:http_302: HTTP 302"}};
  for (const auto& c : cases) {
    fake.add_fault(Fault{"POST", "/auth/v1/token", 1, FaultKind::status, c.status, "", {}});
    auto forced = cloud_force_refresh(*cloud);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error().message, c.message);
    EXPECT_EQ(cloud->session(), old_);
  }
}

TEST_F(Refresh, NoReplyIsANetworkError) {
  fake.add_fault(Fault{"POST", "/auth/v1/token", 1, FaultKind::never_answer, 0, "", {}});
  // Three seconds are too few to fall back on the old token, so the network error comes through.
  // With more time left it would be hidden behind a usable token.
  leave_seconds(3);
  auto failed = cloud_access_token(*cloud);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("cloud:network: couldn't reach Novra Cloud (refresh): "))
      << failed.error().message;
  EXPECT_EQ(failed.error().retryable, true);
}

TEST_F(Refresh, ReplyShapes) {
  // An expires_at in the reply wins over expires_in: the first row gives 12, not now + 60. A
  // lifetime of 3600.0 makes the reply unreadable, as does a missing refresh token. A user in the
  // reply replaces the old id and email, even with a null email. An expected expiry of 0 marks the
  // row that falls back to the default lifetime.
  struct Case {
    std::string body;
    std::optional<std::uint64_t> expiry;  // none: unreadable
    bool keeps_user;
  } cases[] = {
      {R"({"access_token":"acc-000001","refresh_token":"ref-000001","expires_in":60,"expires_at":12})", 12, true},
      {R"({"access_token":"acc-000002","refresh_token":"ref-000002","expires_in":3600.0})", std::nullopt, true},
      {R"({"access_token":"acc-000003","refresh_token":"ref-000003","user":{"id":"new-user","email":null}})", 0, false},
      {R"({"access_token":"acc-000004"})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // An earlier row may have replaced the session, so each row starts again from the same one.
    ASSERT_TRUE(cloud->store(old_));
    fake.add_fault(Fault{"POST", "/auth/v1/token", 1, FaultKind::status, 200, c.body, {}});
    // Taken before the call, so that now + 3600 is a lower bound even if the clock ticks during
    // the refresh.
    std::uint64_t before = cloud->now();
    auto forced = cloud_force_refresh(*cloud);
    if (!c.expiry) {
      ASSERT_FALSE(forced) << c.body;
      EXPECT_TRUE(forced.error().message.starts_with("cloud: refresh json: ")) << forced.error().message;
      EXPECT_EQ(forced.error().retryable, false);
      continue;
    }
    ASSERT_TRUE(forced) << c.body;
    auto s = cloud->session();
    // Zero is the table's mark for the default of 3600 seconds, so that row is checked against the
    // clock and not against a fixed number.
    if (*c.expiry) EXPECT_EQ(s->expiry, *c.expiry);
    else EXPECT_GE(s->expiry, before + 3600);
    EXPECT_EQ(s->user_id == old_.user_id, c.keeps_user) << c.body;
    EXPECT_EQ(s->email == old_.email, c.keeps_user) << c.body;
  }
}

TEST_F(Refresh, Unauthorized401IsRefreshedOnceAndResentOnce) {
  // One 401 is enough to start the cycle: the first request fails, the token is refreshed, and the
  // request goes out again.
  fake.add_fault(Fault{"GET", "/auth/v1/user", 1, FaultKind::status, 401, R"({"msg":"expired"})", {}});
  auto once = cloud_auth_call_retry(*cloud, "GET", "user", std::nullopt);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 200);
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);
  EXPECT_EQ(fake.count("GET", "/auth/v1/user"), 2u);
  auto requests = fake.requests();
  // The resend must carry the new token; repeating the old header would earn the same 401.
  EXPECT_EQ(requests.back().headers["authorization"], "Bearer " + cloud->session()->access);

  fake.clear_requests();
  // Now the resend is refused too. It comes back as an ordinary reply with status 401, and neither
  // a second refresh nor a third request follows, which keeps the call from looping.
  fake.add_fault(Fault{"GET", "/auth/v1/user", 2, FaultKind::status, 401, R"({"msg":"expired"})", {}});
  auto twice = cloud_auth_call_retry(*cloud, "GET", "user", std::nullopt);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 401) << "the second reply stands";
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);
  EXPECT_EQ(fake.count("GET", "/auth/v1/user"), 2u);
}

TEST_F(Refresh, AuthCallWithoutReplyNamesThePath) {
  fake.add_fault(Fault{"GET", "/auth/v1/user", 1, FaultKind::never_answer, 0, "", {}});
  auto r = cloud_auth_call_retry(*cloud, "GET", "user", std::nullopt);
  ASSERT_FALSE(r);
  // The name in brackets is the path of the call, where a failed refresh says "refresh", so the
  // two can be told apart.
  EXPECT_TRUE(r.error().message.starts_with("cloud:network: couldn't reach Novra Cloud (user): ")) << r.error().message;
}

}  // namespace
}  // namespace novra::cloud
