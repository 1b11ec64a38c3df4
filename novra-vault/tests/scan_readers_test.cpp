#include "novra-vault/scan_readers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

}  // namespace
}  // namespace novra::vault
