// The pieces every server change shares: one change at a time, the progress
// payload, and the health probe and its wait (on a hand-moved clock).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "novra-deploy/change_guard.hpp"
#include "novra-deploy/deploy_change.hpp"
#include "novra-deploy/deploy_health.hpp"
#include "novra-deploy/deploy_progress.hpp"
#include "testing/loopback_http_server.hpp"

namespace novra::deploy {
namespace {

using namespace std::chrono_literals;

// The client factory the probes are given; its argument becomes the limit for the whole request.
std::expected<net::HttpClient, core::ApiError> plain_client(std::uint64_t seconds) {
  net::HttpClientConfig config;
  config.total_timeout = std::chrono::seconds(seconds);
  return net::HttpClient(config);
}

// The flag in the deploy state is the lock: a guard sets it when taken and clears it when it ends,
// so a second take must fail with the busy error.
TEST(DeployChangeGuard, OneChangeAtATime) {
  DeployState deploy;
  EXPECT_FALSE(deploy.change_running);
  {
    auto first = DeployChangeGuard::take(deploy.change_running);
    ASSERT_TRUE(first);
    auto second = DeployChangeGuard::take(deploy.change_running);
    ASSERT_FALSE(second);
    EXPECT_EQ(core::api_error_to_json(second.error()).dump(),
              R"({"code":"busy","message":"Another server change is still running."})");
    // Moving the guard out of a helper keeps the one owner.
    auto moved = std::move(*first);
    // The emptied guard and its new owner both live to the end of the block; the move itself must
    // not clear the flag.
    EXPECT_TRUE(deploy.change_running);
    EXPECT_FALSE(DeployChangeGuard::take(deploy.change_running));
    // Another deploy state's changes are its own.
    DeployState other;
    // This guard is a temporary and ends with the statement, while the first state's flag stays
    // set.
    EXPECT_TRUE(DeployChangeGuard::take(other.change_running));
  }
  EXPECT_FALSE(deploy.change_running) << "the flag is free once the guard ends";
  EXPECT_TRUE(DeployChangeGuard::take(deploy.change_running));
}

// The byte counts appear only when an UploadProgress is given, so the other steps send three
// fields. The texts are compared whole, which fixes the key order too.
TEST(DeployProgress, PayloadAndEvent) {
  EXPECT_EQ(deploy_progress_json("srv-1", "health", "Waiting for 1.4 to answer"),
            R"({"targetId":"srv-1","step":"health","message":"Waiting for 1.4 to answer"})");
  EXPECT_EQ(deploy_progress_json("srv-1", "upload", "Uploading", UploadProgress{262144, 1000000}),
            R"({"targetId":"srv-1","step":"upload","message":"Uploading","sent":262144,"total":1000000})");
  DeployState deploy;
  std::vector<std::string> events;
  deploy.emit_progress = [&](std::string payload) { events.push_back(std::move(payload)); };
  DeployTarget target;
  target.id = "srv-1";
  const DeployContext ctx{deploy, target, SshTarget{}, platform::steady_clock()};
  ctx.emit("done", "Studio is on 1.4");
  ctx.emit("failed", "bad \xff text");  // cannot be serialised: dropped
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"targetId":"srv-1","step":"done","message":"Studio is on 1.4"})");
  // This state has no emit_progress, so emit must return quietly instead of calling an empty
  // function.
  const DeployState unlinked;
  const DeployContext unwired{unlinked, target, SshTarget{}, platform::steady_clock()};
  unwired.emit("done", "nobody listens");
}

// A loopback server whose reply each test sets beforehand. The handler runs while the test waits
// for its probe, so the shared members are touched under the mutex.
class Health : public ::testing::Test {
 protected:
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = novra::testing::HttpReply{.status = status, .body = std::move(body)};
  }
  std::mutex mutex_;  // guards reply_ and paths_
  novra::testing::HttpReply reply_;
  std::vector<std::string> paths_;
  // Declared last so that it is destroyed first: the handler uses the mutex, the reply and the
  // path list above.
  novra::testing::LoopbackHttpServer server_{[this](const novra::testing::HttpRequest& r) {
    std::lock_guard lock(mutex_);
    // The suffix makes a request with credentials differ from the plain path, so the later
    // comparison also shows that the probe sent none.
    paths_.push_back(r.target + (r.headers.contains("authorization") ? " with authorization" : ""));
    return reply_;
  }};
};

// A tag needs status 200 and a JSON object whose imageTag is a string. An empty string still
// counts as a tag; a number, null, an array or a 404 with a good body gives none.
TEST_F(Health, ProbeGivesOnlyATextualTag) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> tag;
  } cases[] = {
      {200, R"({"ok":true,"imageTag":"1.4.0"})", "1.4.0"}, {200, R"({"imageTag":""})", ""},
      {404, R"({"imageTag":"1.4.0"})", std::nullopt},     {200, R"({"imageTag":14})", std::nullopt},
      {200, R"({"imageTag":null})", std::nullopt},        {200, "not json", std::nullopt},
      {200, R"(["1.4.0"])", std::nullopt},                {503, "", std::nullopt},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(deploy_health_get(plain_client, server_.base_url()), c.tag) << c.body;
  }
  // The lock is still held during the last probe, which works only because that probe goes to
  // another port. One to server_ would block in the handler, which needs the same mutex.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(paths_.front(), "/v1/health");
  EXPECT_EQ(deploy_health_get(plain_client, "http://127.0.0.1:1"), std::nullopt);
}

// Time moves only when the test advances the clock, so the 120 s limit is reached in a fraction of
// that.
TEST_F(Health, WaitEndsOnTheExpectedTagOrAfterTheLimit) {
  platform::ManualClock clock;
  answer(200, R"({"imageTag":"1.4.0"})");
  EXPECT_TRUE(deploy_health_wait(plain_client, server_.base_url(), std::string("1.4.0"), clock));
  EXPECT_TRUE(deploy_health_wait(plain_client, server_.base_url(), std::nullopt, clock)) << "any tag ends a wait without one";
  EXPECT_EQ(server_.requests(), 2u) << "the first probe goes out at once";

  // Another tag keeps the wait going until the clock passes 120 s.
  std::atomic<bool> done = false;
  // Starts as true so that the false expected below can only come from the wait itself.
  bool answered = true;
  std::thread waiter([&] {
    answered = deploy_health_wait(plain_client, server_.base_url(), std::string("1.5.0"), clock);
    done = true;
  });
  // Advances until the waiter reports back rather than a fixed number of times, since its thread
  // may start late and miss the first steps. The short real pause gives it time to probe.
  while (!done) {
    clock.advance(10s);
    std::this_thread::sleep_for(2ms);
  }
  waiter.join();
  EXPECT_FALSE(answered);
  EXPECT_GT(server_.requests(), 2u);
  // The two requests of the waits above are still in the count, so this wait may add up to 61, for
  // 63 in all.
  EXPECT_LE(server_.requests(), 2u + 61u) << "no probe after 120 s";
}

}  // namespace
}  // namespace novra::deploy
