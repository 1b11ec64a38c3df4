/*
 * Drives the debouncing of network-change notices with a manual clock: notices restart a 1500 ms
 * quiet time, and the action runs on the watch's own thread when it ends.
 */
#include "novra-net/network_watch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;

class NetworkWatchTest : public ::testing::Test {
 protected:
  // Lets the loop take what was posted before the clock moves.
  void pause() { std::this_thread::sleep_for(20ms); }
  // Real sleeps on both sides let that thread take earlier notices at the old time, then act on
  // the new one.
  void advance(std::chrono::milliseconds d) {
    pause();
    clock_.advance(d);
    pause();
  }
  platform::ManualClock clock_;
  std::atomic<int> actions_{0};
};

TEST_F(NetworkWatchTest, BurstGivesOneActionAfterTheQuietTime) {
  NetworkWatch watch([&] { actions_++; }, clock_);
  advance(10s);
  EXPECT_EQ(actions_, 0);  // nothing happens on an unchanged network
  for (int i = 0; i < 10; ++i) {
    watch.notify();
    advance(500ms);
  }
  EXPECT_EQ(actions_, 0);
  // The last notice is 500 ms old here, so 999 ms more makes 1499 and the final 1 ms completes
  // 1500.
  advance(999ms);
  EXPECT_EQ(actions_, 0);
  advance(1ms);
  EXPECT_EQ(actions_, 1);
  watch.notify();
  advance(2s);
  watch.notify();
  advance(2s);
  EXPECT_EQ(actions_, 3);
}

TEST_F(NetworkWatchTest, NoticeDuringTheActionRunsItAgain) {
  std::atomic<bool> release{false};
  NetworkWatch* self = nullptr;
  NetworkWatch watch(
      [&] {
        if (actions_++ == 0) {
          self->notify();
          while (!release) std::this_thread::sleep_for(1ms);
        }
      },
      clock_);
  // Must be set before the first notify, because the action dereferences it.
  self = &watch;
  watch.notify();
  advance(1500ms);
  EXPECT_EQ(actions_, 1);
  release = true;
  advance(1499ms);
  EXPECT_EQ(actions_, 1);
  advance(1ms);
  EXPECT_EQ(actions_, 2);
}

TEST_F(NetworkWatchTest, StopRunsThePendingAction) {
  {
    // The clock never moves, so only the destructor can trigger the action.
    NetworkWatch watch([&] { actions_++; }, clock_);
    watch.notify();
    pause();
  }
  EXPECT_EQ(actions_, 1);
}

TEST(NetworkWatchNetlink, StartsAndStops) {
  auto watch = NetworkWatch::start([] {});
  EXPECT_TRUE(watch);
}

}  // namespace
}  // namespace novra::net
