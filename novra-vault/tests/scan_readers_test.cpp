#include "novra-vault/scan_readers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace novra::vault {
namespace {

// One set of threads serves job after job: every index once per job, the
// first failure thrown to the caller, and the next job unharmed by it.
TEST(ScanReaders, RunsEachIndexOncePerJobAndPassesTheFirstFailureOn) {
  ScanReaders readers(4);
  auto never = [] { return false; };
  for (std::size_t count : {0u, 1u, 7u, 1000u, 3u}) {
    std::vector<std::atomic<int>> seen(count);
    readers.for_each(count, [&](std::size_t i) { ++seen[i]; }, never);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << count << " " << i;
  }
  EXPECT_THROW(readers.for_each(
                   100, [](std::size_t i) { if (i == 10) throw std::runtime_error("bad file"); }, never),
               std::runtime_error);
  std::atomic<int> calls{0};
  readers.for_each(50, [&](std::size_t) { ++calls; }, never);
  EXPECT_EQ(calls.load(), 50);
}

TEST(ScanReaders, NoCallStartsOnceStopped) {
  ScanReaders readers(3);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  readers.for_each(
      10'000, [&](std::size_t) { if (++calls == 20) stop = true; }, [&] { return stop.load(); });
  EXPECT_GE(calls.load(), 20);
  EXPECT_LT(calls.load(), 10'000);
}

// The listing takes every index once, in order, each after its work; the
// work never runs more than the window ahead of the listing, whatever the
// number of helpers (none included: the caller then does it all), and goes
// on while a take is slow.
TEST(ScanReaders, TakesInOrderWithTheWorkAtMostAWindowAhead) {
  struct Case {
    std::size_t helpers, count, window;
  };
  for (const Case c : {Case{0, 50, 4}, Case{3, 1, 8}, Case{4, 5000, 16}, Case{8, 3000, 1}, Case{2, 300, 1000}}) {
    SCOPED_TRACE(::testing::Message() << c.helpers << " helpers, " << c.count << " of window " << c.window);
    ScanReaders readers(c.helpers);
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> too_far{false};
    std::vector<std::size_t> slots(c.window);
    std::vector<std::size_t> order;
    std::vector<std::atomic<int>> worked(c.count);
    readers.in_order(
        c.count, c.window,
        [&](std::size_t i) {
          if (i >= taken.load() + c.window) too_far = true;
          ++worked[i];
          slots[i % c.window] = i;
        },
        [&](std::size_t i) {
          EXPECT_EQ(slots[i % c.window], i);
          if (i % 97 == 0) std::this_thread::yield();
          order.push_back(i);
          taken = i + 1;
          return true;
        });
    EXPECT_FALSE(too_far.load());
    ASSERT_EQ(order.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(order[i], i);
      EXPECT_EQ(worked[i].load(), 1) << i;
    }
  }
}

// A take that answers false ends the job with the helpers held back by the
// window released, and a failed work is thrown at its turn, after the takes
// before it; the same threads then serve the next job.
TEST(ScanReaders, InOrderEndsEarlyAndPassesAFailureOnAtItsTurn) {
  ScanReaders readers(4);
  std::atomic<std::size_t> worked{0};
  std::size_t takes = 0;
  readers.in_order(
      100'000, 8, [&](std::size_t) { ++worked; },
      [&](std::size_t i) {
        ++takes;
        return i < 20;
      });
  EXPECT_EQ(takes, 21u);
  EXPECT_LE(worked.load(), 21u + 8u);

  takes = 0;
  EXPECT_THROW(readers.in_order(
                   1000, 16, [](std::size_t i) { if (i == 300) throw std::runtime_error("bad file"); },
                   [&](std::size_t) {
                     ++takes;
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(takes, 300u);

  std::atomic<int> calls{0};
  readers.in_order(50, 4, [&](std::size_t) { ++calls; }, [](std::size_t) { return true; });
  EXPECT_EQ(calls.load(), 50);
}

}  // namespace
}  // namespace novra::vault
