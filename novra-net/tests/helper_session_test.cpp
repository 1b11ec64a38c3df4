/*
 * Follows a helper session against the fake helper from start to end: the opening requests, the
 * ways a start can fail, and the errors a request gets when the helper refuses, stays silent or
 * exits. Each step first sets the helper's behaviour through the control file, and the request log
 * shows what reached the helper. The last test checks the form of the session token without a
 * helper.
 */
#include "novra-net/helper_session.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "novra-net/session_token.hpp"
#include "novra-net/tests/helper_fixture.hpp"

namespace novra::net {
namespace {

using Fixture = testing::HelperFixture;

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not waited for still exists, so true means that it was reaped as well.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0; }

TEST_F(Fixture, StartSaysHelloThenUpAndRegistersTheToken) {
  auto session = helper_start(launch(), testing::sample_config());
  ASSERT_TRUE(session) << net_error_display(session.error());
  EXPECT_TRUE((*session)->alive());
  EXPECT_NE((*session)->dialer()->data_port(), 0);
  EXPECT_EQ((*session)->dialer()->token().size(), 64u);
  ASSERT_EQ(secrets_.size(), 1u);
  EXPECT_EQ(secrets_[0], (*session)->dialer()->token());
  ASSERT_TRUE((*session)->request({.op = "status"}));
  // helper_start has already sent the first two requests; the numbers run on through the session.
  EXPECT_EQ(requests(), (std::vector<std::string>{"1 hello", "2 up", "3 status"}));
  pid_t pid = (*session)->pid();
  // This empties the pointer inside the expected and so destroys the session, which has to end and
  // reap the helper before it returns. The pid is therefore read beforehand.
  session->reset();
  EXPECT_TRUE(process_gone(pid));
  std::lock_guard lock(log_mutex_);
  ASSERT_FALSE(helper_log_.empty());
  EXPECT_EQ(helper_log_.front(), "fake helper started");
}

TEST_F(Fixture, StartFailures) {
  struct Case {
    const char* name;
    nlohmann::json control;
    NetError error;
  };
  // A null protocol counts as 0. When "up" is refused, the helper's own text becomes the detail of
  // the error.
  const Case cases[] = {
      {"no protocol", {{"protocol", nullptr}}, NetError::helper_missing("helper speaks protocol 0, Novra needs 1")},
      {"protocol 2", {{"protocol", 2}}, NetError::helper_missing("helper speaks protocol 2, Novra needs 1")},
      {"up refused", {{"fail", {{"up", "bad key"}}}}, NetError::tunnel_unavailable("bad key")},
      {"exits at up", {{"exitOn", "up"}}, NetError::helper_crashed("exited")},
  };
  for (const auto& c : cases) {
    set_control(c.control);
    auto session = helper_start(launch(), testing::sample_config());
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error(), c.error) << c.name << ": " << net_error_display(session.error());
  }
  auto missing = helper_start(HelperLaunch{.helper_path = dir_.path() / "no-such-helper"}, testing::sample_config());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, NetErrorCode::helperMissing);
  // Only the path at the front is compared, because the reason after it comes from the system.
  EXPECT_TRUE(missing.error().detail.starts_with((dir_.path() / "no-such-helper").string() + ": "));
}

TEST_F(Fixture, RepliesAndEnds) {
  auto session = helper_start(launch(), testing::sample_config());
  ASSERT_TRUE(session);
  HelperSession& s = **session;

  set_control({{"fail", {{"rebind", nullptr}}}});
  // An error that is not a string is "helper error".
  auto rebind = s.request({.op = "rebind"});
  EXPECT_EQ(rebind.error(), NetError::tunnel_unavailable("helper error"));

  // A request nobody answers runs out after the reply wait; a late reply is dropped.
  set_control({{"silent", {"status"}}});
  // The request blocks this thread, so another one moves the clock. The real pause lets the
  // request begin its wait first; a wait that began after the advance would not run out.
  std::thread advance([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock_.advance(kHelperReplyWait);
  });
  EXPECT_EQ(s.request({.op = "status"}).error(), NetError::helper_crashed("stopped answering"));
  advance.join();

  // Two waiting requests end with "exited" when the helper goes; later ones with "not running".
  set_control({{"silent", {"status"}}, {"exitOn", "reset"}});
  std::expected<nlohmann::json, NetError> first, second;
  std::thread a([&] { first = s.request({.op = "status"}); });
  std::thread b([&] { second = s.request({.op = "status"}); });
  // Both requests have to be waiting before "reset" makes the helper exit; one sent later would
  // get "not running" instead of "exited".
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.request({.op = "reset"}).error(), NetError::helper_crashed("exited"));
  // The threads write first and second, so both must be joined before the results are read.
  a.join();
  b.join();
  EXPECT_EQ(first.error(), NetError::helper_crashed("exited"));
  EXPECT_EQ(second.error(), NetError::helper_crashed("exited"));
  EXPECT_FALSE(s.alive());
  EXPECT_EQ(s.request({.op = "status"}).error(), NetError::helper_crashed("not running"));
}

TEST(SessionToken, AlwaysSixtyFourLowerHexDigits) {
  // Many rounds catch a lost leading zero: a byte 0x0A has to come out as "0a", and a bare "a"
  // would make the token shorter.
  for (int i = 0; i < 200; ++i) {
    std::string t = new_session_token();
    ASSERT_EQ(t.size(), 64u);
    for (char c : t) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
  }
}

}  // namespace
}  // namespace novra::net
