#include "platform/debounce.hpp"

#include <atomic>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace novra::platform {
namespace {

using namespace std::chrono_literals;

// One worker, so the timers that one jump makes due run in deadline order:
// a timer due now that has run means every earlier-due one has run too.
class DebounceOnManualClock : public ::testing::Test {
 protected:
  void settle() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    (void)runtime_.call_after(0ms, [done] { done->set_value(); });
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  }

  ManualClock clock_;
  Runtime runtime_{RuntimeOptions{1, 1, &clock_}};
  std::atomic<int> runs_{0};
};

TEST_F(DebounceOnManualClock, RunsOnceAfterAQuietPeriodThatEachPokeStartsAgain) {
  Debounce quiet(runtime_, 500ms, [this] { ++runs_; });
  quiet.poke();
  clock_.advance(400ms);
  settle();
  EXPECT_EQ(runs_.load(), 0);
  quiet.poke();
  clock_.advance(400ms);
  settle();
  EXPECT_EQ(runs_.load(), 0) << "the second poke should have moved the deadline";
  clock_.advance(100ms);
  settle();
  EXPECT_EQ(runs_.load(), 1);
  clock_.advance(5s);
  settle();
  EXPECT_EQ(runs_.load(), 1) << "one quiet period, one run";
}

TEST_F(DebounceOnManualClock, CancelAndDropBothForgetAPendingRun) {
  Debounce cancelled(runtime_, 500ms, [this] { ++runs_; });
  cancelled.poke();
  cancelled.cancel();
  auto dropped = std::make_unique<Debounce>(runtime_, 500ms, [this] { ++runs_; });
  dropped->poke();
  dropped.reset();
  clock_.advance(1s);
  settle();
  EXPECT_EQ(runs_.load(), 0);
  // A cancelled debounce still works when poked again.
  cancelled.poke();
  clock_.advance(500ms);
  settle();
  EXPECT_EQ(runs_.load(), 1);
}

}  // namespace
}  // namespace novra::platform
