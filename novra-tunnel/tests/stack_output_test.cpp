// The stack's packets reach its output in batches, and batches that several
// threads hand over at once keep the order they were made in, at both turns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "novra-tunnel/stack/user_stack.hpp"

namespace novra::tunnel::stack {
namespace {

using namespace std::chrono_literals;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress out;
  out.bytes[0] = a, out.bytes[1] = b, out.bytes[2] = c, out.bytes[3] = d;
  return out;
}

// The TCP source port of an IPv4 segment: which dial made it.
std::uint16_t source_port(std::span<const std::uint8_t> p) {
  std::size_t header = std::size_t(p[0] & 0x0f) * 4;
  return std::uint16_t(p[header] << 8 | p[header + 1]);
}

// Dials that no one answers from many threads at once: each sends its SYN
// (and the timers their retries). The output takes its numbering turn, lets
// the other threads run, then its sending turn; what it saw at each turn
// must be the same sequence, whatever the threads did in between.
TEST(StackOutput, BatchesFromManyThreadsKeepTheirOrderAtBothTurns) {
  std::mutex mu;
  std::vector<std::uint16_t> numbered, sent;
  std::atomic<int> batches{0}, skipped{0};
  auto stack = UserStack::create({v4(10, 9, 0, 2)}, {}, 1420, [&](Packets packets, SendTurn& turn) {
    ++batches;
    EXPECT_FALSE(packets.empty());
    int n = batches.load();
    // Every fifth batch takes no turn at all: it is taken for it, and
    // those behind it still move.
    if (n % 5 == 0) {
      ++skipped;
      return;
    }
    turn.numbering_turn();
    {
      std::lock_guard lock(mu);
      for (auto p : packets) numbered.push_back(source_port(p));
    }
    turn.numbered();
    for (int i = 0; i < n % 7 * 50; ++i) std::this_thread::yield();
    turn.sending_turn();
    std::lock_guard lock(mu);
    for (auto p : packets) sent.push_back(source_port(p));
  });
  ASSERT_TRUE(stack) << stack.error().text;
  std::vector<std::jthread> dialers;
  for (int i = 0; i < 12; ++i)
    dialers.emplace_back([&, i] {
      auto c = (*stack)->dial_tcp(v4(10, 9, 0, 1), std::uint16_t(9000 + i), std::chrono::steady_clock::now() + 300ms);
      EXPECT_FALSE(c.has_value());
    });
  dialers.clear();
  stack->reset();  // waits for batches still on their way
  std::lock_guard lock(mu);
  EXPECT_GE(numbered.size(), 12u - std::size_t(skipped.load()));
  EXPECT_EQ(numbered, sent);
}

}  // namespace
}  // namespace novra::tunnel::stack
