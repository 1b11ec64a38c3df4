// The limits that protect the host from a guest: deadlines and interrupts,
// the memory page ceiling, deep recursion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Instance> limits_instance(const InstanceOptions& options = {}) {
  auto inst = instantiate(testing::guest_module("limits"), Imports{}, options);
  EXPECT_TRUE(inst.has_value()) << inst.error().message;
  return *inst;
}

TEST(Limits, EndlessLoopsStopAtTheDeadline) {
  auto inst = limits_instance();
  for (const char* fn : {"spin", "spin_calls", "spin_compare_stack", "spin_compare_local", "spin_compare_locals"}) {
    auto r = inst->call(fn, {}, {.deadline = std::chrono::steady_clock::now() + 30ms});
    ASSERT_FALSE(r.has_value()) << fn;
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << fn;
    EXPECT_EQ(r.error().message, "time limit exceeded") << fn;
  }
  // The instance stays usable after a time-out.
  auto again = inst->call("div", {Value::i32(9), Value::i32(3)});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)[0].as_i32(), 3);
}

// One large fill or copy is a single instruction with no loop around it: the
// deadline must still stop it.
TEST(Limits, ALargeFillOrCopyStopsAtTheDeadline) {
  auto inst = instantiate(testing::guest_module("bulk"), Imports{});
  ASSERT_TRUE(inst.has_value()) << inst.error().message;
  const int32_t mib = 1 << 20;
  const CallOptions passed{.deadline = std::chrono::steady_clock::now() - 1ms};
  auto fill = (*inst)->call("fill", {Value::i32(0), Value::i32(7), Value::i32(48 * mib)}, passed);
  ASSERT_FALSE(fill.has_value());
  EXPECT_EQ(fill.error().message, "time limit exceeded");
  auto copy = (*inst)->call("copy", {Value::i32(0), Value::i32(8 * mib), Value::i32(48 * mib)}, passed);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message, "time limit exceeded");
}

// Copies taken in slices still behave as one move when the ranges overlap,
// in either direction: [0, 20M) holds 1s and [20M, 40M) 2s before each copy.
TEST(Limits, SlicedOverlappingCopiesMoveLikeOneCopy) {
  auto inst = instantiate(testing::guest_module("bulk"), Imports{});
  ASSERT_TRUE(inst.has_value()) << inst.error().message;
  const int32_t mib = 1 << 20;
  const CallOptions far{.deadline = std::chrono::steady_clock::now() + 600s};
  struct Case {
    int32_t dest, src;
    std::vector<std::pair<int32_t, int32_t>> expect;  // address, byte
  };
  const Case cases[] = {
      {10 * mib, 0, {{5 * mib, 1}, {12 * mib, 1}, {30 * mib - 1, 1}, {30 * mib, 2}, {40 * mib - 1, 2}}},
      {0, 10 * mib, {{0, 1}, {10 * mib - 1, 1}, {10 * mib, 2}, {30 * mib - 1, 2}, {35 * mib, 2}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE((*inst)->call("fill", {Value::i32(0), Value::i32(1), Value::i32(20 * mib)}, far).has_value());
    ASSERT_TRUE((*inst)->call("fill", {Value::i32(20 * mib), Value::i32(2), Value::i32(20 * mib)}, far).has_value());
    ASSERT_TRUE((*inst)->call("copy", {Value::i32(c.dest), Value::i32(c.src), Value::i32(30 * mib)}, far).has_value());
    for (auto [addr, byte] : c.expect) {
      auto r = (*inst)->call("load8", {Value::i32(addr)});
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ((*r)[0].as_i32(), byte) << "copy to " << c.dest << " from " << c.src << ", byte at " << addr;
    }
  }
}

TEST(Limits, InterruptFlagSetFromAnotherThreadStopsTheCall) {
  auto inst = limits_instance();
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    stop = true;
  });
  CallOptions options;
  options.interrupt = &stop;
  auto r = inst->call("spin", {}, options);
  setter.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(r.error().message, "interrupted");
}

TEST(Limits, MemoryGrowPastTheCeilingReturnsMinusOne) {
  auto inst = limits_instance({.max_memory_pages = 4});
  struct Case {
    int32_t delta;
    int32_t result;
    int32_t size_after;
  };
  const Case cases[] = {
      {2, 1, 3},    // within the ceiling: old size
      {2, -1, 3},   // 3 + 2 > 4
      {1, 3, 4},    // exactly to the ceiling
      {1, -1, 4},   // one past it
      {0, 4, 4},
      {-1, -1, 4},  // 4 Gi pages as an unsigned count
  };
  for (const Case& c : cases) {
    auto r = inst->call("grow", {Value::i32(c.delta)});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0].as_i32(), c.result) << "grow " << c.delta;
    EXPECT_EQ((*inst->call("size", {}))[0].as_i32(), c.size_after);
  }
  EXPECT_EQ(inst->memory()->size_bytes(), 4 * kPageSize);
  // The last page is writable, the byte past it traps.
  EXPECT_TRUE(inst->call("store", {Value::i32(4 * 65536 - 4), Value::i32(1)}).has_value());
  auto oob = inst->call("store", {Value::i32(4 * 65536 - 3), Value::i32(1)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST(Limits, MinimumAboveTheCeilingFailsToInstantiate) {
  auto m = decode_module(testing::guest_bytes("limits"));
  ASSERT_TRUE(m.has_value());
  auto inst = instantiate(*m, Imports{}, {.max_memory_pages = 0});
  ASSERT_FALSE(inst.has_value());
  EXPECT_NE(inst.error().message.find("exceeds the limit"), std::string::npos) << inst.error().message;
}

TEST(Limits, DeepRecursionTrapsCleanly) {
  auto inst = limits_instance();
  auto r = inst->call("recurse", {Value::i32(100'000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Exhaustion);
  EXPECT_EQ(r.error().message, "call stack exhausted");
  auto shallow = inst->call("recurse", {Value::i32(1000)});
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ((*shallow)[0].as_i32(), 1000);
}

TEST(Limits, ValueStackBoundsRecursionToo) {
  // A tiny value stack runs out long before the frame limit.
  auto inst = limits_instance({.max_call_depth = 1'000'000, .max_stack_slots = 4096});
  auto r = inst->call("recurse", {Value::i32(100'000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Exhaustion);
}

TEST(Limits, DeepRecursionWithinALargerLimitCompletes) {
  auto inst = limits_instance({.max_call_depth = 200'000});
  auto r = inst->call("recurse", {Value::i32(100'000)});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)[0].as_i32(), 100'000);
}

// A call to a function that only passes its parameters on goes straight to
// the function that does the work, so forwarding costs no depth; a pair that
// forwards to each other is still an endless recursion.
TEST(Limits, ForwardingFunctionsCostNoCallDepth) {
  auto inst = limits_instance({.max_call_depth = 1000});
  auto forwarded = inst->call("recurse_forwarded", {Value::i32(900)});
  ASSERT_TRUE(forwarded.has_value()) << forwarded.error().message;
  EXPECT_EQ((*forwarded)[0].as_i32(), 900);
  auto plain = inst->call("recurse", {Value::i32(1001)});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, ErrorKind::Exhaustion);

  for (const char* endless : {"ping", "into_ping"}) {
    auto r = inst->call(endless, {Value::i32(1)});
    ASSERT_FALSE(r.has_value()) << endless;
    EXPECT_EQ(r.error().kind, ErrorKind::Exhaustion) << endless;
    EXPECT_EQ(r.error().message, "call stack exhausted") << endless;
  }

  auto both = inst->call("minus_both_ways", {Value::i32(10), Value::i32(3)});
  ASSERT_TRUE(both.has_value()) << both.error().message;
  EXPECT_EQ((*both)[0].as_i32(), (10 - 3) * (3 - 10));
}

TEST(Limits, TrapsCarryTheirText) {
  auto inst = limits_instance();
  struct Case {
    int32_t a, b;
    const char* text;
  };
  const Case cases[] = {{1, 0, "integer divide by zero"}, {INT32_MIN, -1, "integer overflow"}};
  for (const Case& c : cases) {
    auto r = inst->call("div", {Value::i32(c.a), Value::i32(c.b)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Trap);
    EXPECT_EQ(r.error().message, c.text);
  }
}

}  // namespace
}  // namespace novra::wasm
