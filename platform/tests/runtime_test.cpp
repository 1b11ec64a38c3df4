#include "platform/runtime.hpp"

#include <atomic>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/channel.hpp"

namespace novra::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Guards against a hang only; nothing here asserts how long anything took.
constexpr auto kHangGuard = 60s;

template <typename T>
bool arrives(std::future<T>& future) {
  return future.wait_for(kHangGuard) == std::future_status::ready;
}

TEST(Channel, FifoCapacityAndClose) {
  Channel<int> channel(2);
  ASSERT_TRUE(channel.try_send(1).has_value());
  ASSERT_TRUE(channel.send(2).has_value());
  EXPECT_EQ(channel.try_send(3).error(), ChannelError::full);
  EXPECT_EQ(channel.recv().value(), 1);
  ASSERT_TRUE(channel.try_send(3).has_value());
  channel.close();
  EXPECT_EQ(channel.send(4).error(), ChannelError::closed);
  EXPECT_EQ(channel.recv().value(), 2);  // what was sent before the close is still delivered
  EXPECT_EQ(channel.try_recv().value(), 3);
  EXPECT_EQ(channel.recv().error(), ChannelError::closed);
  EXPECT_EQ(channel.try_recv().error(), ChannelError::closed);

  Channel<int> empty;
  EXPECT_EQ(empty.try_recv().error(), ChannelError::empty);
  EXPECT_EQ(empty.recv(steady_clock().now() - 1s).error(), ChannelError::timed_out);
}

TEST(Channel, DeadlinesFollowTheInjectedClock) {
  ManualClock clock;
  Channel<std::string> channel(1, clock);
  // On a hang, closing the channel frees the waiting thread so that the
  // future's destructor does not wait for ever.
  auto ready = [&](auto& future) {
    if (arrives(future)) return true;
    channel.close();
    return false;
  };
  const auto day = clock.now() + 24h;
  auto receiver = std::async(std::launch::async, [&] { return channel.recv(day); });
  ASSERT_TRUE(channel.send("x").has_value());
  ASSERT_TRUE(ready(receiver));
  EXPECT_EQ(receiver.get().value(), "x");

  auto timed_out = std::async(std::launch::async, [&] { return channel.recv(day); });
  clock.advance(23h);
  EXPECT_EQ(timed_out.wait_for(20ms), std::future_status::timeout);  // still waiting
  clock.advance(1h);
  ASSERT_TRUE(ready(timed_out));
  EXPECT_EQ(timed_out.get().error(), ChannelError::timed_out);

  ASSERT_TRUE(channel.send("fills it").has_value());
  const auto hour = clock.now() + 1h;
  auto blocked_send = std::async(std::launch::async, [&] { return channel.send("no room", hour); });
  clock.advance(2h);
  ASSERT_TRUE(ready(blocked_send));
  EXPECT_EQ(blocked_send.get().error(), ChannelError::timed_out);

  auto waiting_send = std::async(std::launch::async, [&] { return channel.send("room soon"); });
  EXPECT_EQ(channel.recv().value(), "fills it");
  ASSERT_TRUE(ready(waiting_send));
  EXPECT_TRUE(waiting_send.get().has_value());
  EXPECT_EQ(channel.recv().value(), "room soon");
}

TEST(Channel, ManyProducersAndConsumersLoseNothing) {
  Channel<int> channel(8);
  constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(channel.send(p * kPerProducer + i).has_value());
    });
  }
  std::vector<std::future<std::vector<int>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.push_back(std::async(std::launch::async, [&] {
      std::vector<int> got;
      while (auto value = channel.recv()) got.push_back(*value);
      return got;
    }));
  }
  for (auto& producer : producers) producer.join();
  channel.close();
  std::vector<int> all;
  for (auto& consumer : consumers) {
    auto got = consumer.get();
    all.insert(all.end(), got.begin(), got.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

// One worker, so work posted in order runs in order.
class ManualRuntime : public ::testing::Test {
 protected:
  // Waits until every timer that is due by now has run.
  void settle() {
    std::promise<void> done;
    auto future = done.get_future();
    runtime_.call_at(clock_.now(), [&] { done.set_value(); });
    ASSERT_TRUE(arrives(future));
  }
  std::vector<std::string> fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  std::function<void()> record(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      fired_.push_back(name);
    };
  }

  ManualClock clock_;
  Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2, .clock = &clock_}};
  std::mutex mutex_;
  std::vector<std::string> fired_;
};

TEST_F(ManualRuntime, TimersFireInDeadlineOrderWhenTheClockGetsThere) {
  runtime_.call_after(3h, record("3h"));
  auto cancelled = runtime_.call_after(2h, record("2h"));
  runtime_.call_after(1h, record("1h"));
  runtime_.call_after(30 * 24h, record("30d"));
  EXPECT_TRUE(cancelled.pending());
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.pending());

  clock_.advance(59min);
  settle();
  EXPECT_THAT(fired(), ElementsAre());
  clock_.advance(1min);
  settle();
  EXPECT_THAT(fired(), ElementsAre("1h"));
  clock_.advance(5h);
  settle();
  EXPECT_THAT(fired(), ElementsAre("1h", "3h"));
  clock_.advance(30 * 24h);
  settle();
  EXPECT_THAT(fired(), ElementsAre("1h", "3h", "30d"));
}

TEST_F(ManualRuntime, AbortableTaskSleepsOnTheClockAndStopsWhenAborted) {
  std::atomic<int> rounds{0};
  Channel<int> progress(Channel<int>::unbounded, clock_);
  auto task = runtime_.spawn_abortable([&](const AbortSignal& signal) {
    while (signal.sleep_for(1h)) {
      ++rounds;
      ASSERT_TRUE(progress.send(rounds.load()).has_value());
    }
  });
  for (int expected = 1; expected <= 3; ++expected) {
    // Advance until the task has taken another round; the clock only moves
    // while the task sleeps, so each hour gives one round.
    // The channel runs on the manual clock too, so it is polled in real time:
    // a receive with a deadline would wait for a clock only this thread moves.
    std::optional<int> got;
    while (!got) {
      clock_.advance(1h);
      for (int polls = 0; polls < 1000 && !got; ++polls) {
        if (auto value = progress.try_recv()) got = *value;
        else std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_EQ(*got, expected);
  }
  EXPECT_FALSE(task.finished());
  task.abort();
  task.wait();
  EXPECT_TRUE(task.finished());
  // A slow machine may see one more advance land while the task sleeps.
  EXPECT_GE(rounds.load(), 3);
}

TEST(Runtime, RealTimersRearmForEarlierDeadlines) {
  Runtime runtime;
  std::promise<void> soon;
  auto soon_done = soon.get_future();
  std::atomic<bool> late_ran{false};
  auto late = runtime.call_after(1h, [&] { late_ran = true; });
  runtime.call_after(5ms, [&] { soon.set_value(); });
  ASSERT_TRUE(arrives(soon_done));
  EXPECT_TRUE(late.cancel());
  EXPECT_FALSE(late_ran.load());

  std::promise<void> fired;
  auto fired_done = fired.get_future();
  auto once = runtime.call_after(0ms, [&] { fired.set_value(); });
  ASSERT_TRUE(arrives(fired_done));
  EXPECT_FALSE(once.cancel());  // too late: it ran
}

TEST(Runtime, BlockingWorkPostedWorkAndThrowingWork) {
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  auto answer = runtime.run_blocking([] { return 42; });
  auto failure = runtime.run_blocking([]() -> int { throw std::runtime_error("bad"); });
  ASSERT_TRUE(arrives(answer));
  EXPECT_EQ(answer.get(), 42);
  ASSERT_TRUE(arrives(failure));
  EXPECT_THROW(failure.get(), std::runtime_error);

  // A throwing handler must not take its worker thread down with it.
  runtime.post([] { throw std::runtime_error("handler failed"); });
  std::promise<void> after;
  auto after_done = after.get_future();
  runtime.post([&] { after.set_value(); });
  ASSERT_TRUE(arrives(after_done));
}

TEST(Runtime, ShutdownAbortsSleepingTasksAndDropsTimers) {
  std::atomic<bool> timer_ran{false};
  TaskHandle task;
  TimerHandle timer;
  {
    Runtime runtime;
    task = runtime.spawn_abortable([](const AbortSignal& signal) { signal.sleep_for(24h); });
    timer = runtime.call_after(24h, [&] { timer_ran = true; });
  }  // would wait a day if the task were not woken
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(timer.pending());
  EXPECT_FALSE(timer_ran.load());

  // Blocking work that was not started as an abortable task can watch the
  // runtime's shutdown signal instead.
  {
    Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    EXPECT_FALSE(runtime.shutdown_signal().aborted());
    auto waited = runtime.run_blocking([signal = runtime.shutdown_signal()] { return signal.sleep_for(24h); });
    runtime.shutdown();
    EXPECT_TRUE(runtime.shutdown_signal().aborted());
    ASSERT_TRUE(arrives(waited));
    EXPECT_FALSE(waited.get());  // woken by the shutdown, not by the day passing
  }

  // Work handed to a runtime that has shut down is refused, not left hanging.
  Runtime stopped;
  stopped.shutdown();
  std::atomic<bool> ran{false};
  auto refused = stopped.run_blocking([&] {
    ran = true;
    return 1;
  });
  ASSERT_TRUE(arrives(refused));
  EXPECT_THROW(refused.get(), std::future_error);
  auto late_task = stopped.spawn_abortable([&](const AbortSignal&) { ran = true; });
  late_task.wait();
  EXPECT_FALSE(stopped.call_after(0ms, [&] { ran = true; }).pending());
  stopped.post([&] { ran = true; });
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace novra::platform
