// Sequences the compiler folds into one instruction compute what the
// unfolded instructions would.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <tuple>
#include <vector>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

// gtest builds a new fixture for each test, so every test instantiates the guest again. Within one
// test the calls share the instance, and several tests rely on memory written by one call still
// being there for the next.
struct Fused : ::testing::Test {
  std::shared_ptr<Instance> inst = *instantiate(testing::guest_module("fused"), Imports{});

  // For functions whose first result is an i32. A trap is recorded as a non-fatal failure and 0
  // comes back, so the test goes on, and an expected 0 cannot hide the trap. Tests that expect a
  // trap or another result type use inst->call directly.
  int32_t call(const char* fn, std::initializer_list<Value> args) {
    auto r = inst->call(fn, args);
    EXPECT_TRUE(r.has_value()) << fn << ": " << (r ? "" : r.error().message);
    return r ? (*r)[0].as_i32() : 0;
  }
};

TEST_F(Fused, LocalPlusConstantAddressWrapsBeforeTheOffset) {
  // 0xFFFFFFF0 + 0x20 wraps to 0x10; offset 4 reads bytes 20..23.
  EXPECT_EQ(call("load_wrapped", {Value::i32(static_cast<int32_t>(0xFFFFFFF0u))}), 0x08070605);
  // -20 + 0x20 is 12, and offset 4 makes it 16, so this reads bytes 16..19 in little-endian order.
  EXPECT_EQ(call("load_wrapped", {Value::i32(-20)}), 0x04030201);
  // The sum 65533 is still inside the 65536 bytes; the offset then takes the access to 65537. The
  // check must cover the offset and not just the wrapped sum.
  auto oob = inst->call("load_wrapped", {Value::i32(65536 - 0x20 - 3)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, WritesToLocalsAndCombinedOperations) {
  struct Case {
    int32_t a, b;
  };
  // INT32_MAX + 1 needs wrapping, which is why the expected value is computed in uint32_t, where
  // overflow is defined as in WebAssembly. With 0, 0 the term b - 1 becomes all ones.
  for (Case c : {Case{3, 4}, Case{-7, 100}, Case{INT32_MAX, 1}, Case{0, 0}}) {
    uint32_t a = static_cast<uint32_t>(c.a), b = static_cast<uint32_t>(c.b);
    uint32_t t = a + b, u = a << 3;
    // The shift pair is a left rotation of u by 5. For 3, 4: t is 7, u is 24 and rotates to 768,
    // and 775 ^ 3 gives 772.
    uint32_t want = (t + ((u << 5) | (u >> 27))) ^ (b - 1);
    EXPECT_EQ(static_cast<uint32_t>(call("mix", {Value::i32(c.a), Value::i32(c.b)})), want) << c.a << "," << c.b;
  }
}

TEST_F(Fused, CountedLoopsAndBranchesOnLocals) {
  EXPECT_EQ(call("count", {Value::i32(10)}), 45);
  // 499500 is the sum of 0..999, so a bound of 5000 stops at 1000 rounds, while 10 above runs in
  // full and gives 0 + ... + 9 = 45.
  EXPECT_EQ(call("count", {Value::i32(5000)}), 999 * 1000 / 2);
  // The bound is signed: read as unsigned, -1 would be huge and the sum would not be 0.
  EXPECT_EQ(call("count", {Value::i32(-1)}), 0);
  EXPECT_EQ(call("choose", {Value::i32(0)}), 10);
  EXPECT_EQ(call("choose", {Value::i32(5)}), 20);
  EXPECT_EQ(call("label_between", {Value::i32(1)}), 101);
  EXPECT_EQ(call("label_between", {Value::i32(0)}), 8);
}

TEST_F(Fused, OperationsOnTwoLoads) {
  // 0xFFFFFFF0 + 16 wraps to 0 (zeros); 0xFFFFFFF4 + 0x20 wraps to 20.
  EXPECT_EQ(static_cast<uint32_t>(call("load_pair", {Value::i32(static_cast<int32_t>(0xFFFFFFF0u)),
                                                     Value::i32(static_cast<int32_t>(0xFFFFFFF4u))})),
            0u - 0x08070605u);
  // 0 + 16 and -16 + 0x20 are both 16, so the two loads read the same word and their difference is
  // 0.
  EXPECT_EQ(call("load_pair", {Value::i32(0), Value::i32(-16)}), 0);
  // Each pair puts one of the two loads at 65533, where its fourth byte is one past the end, and
  // leaves the other in bounds. A fold that checked one address of the two would miss one of
  // these.
  for (auto args : {std::pair{65536 - 16 - 3, 0}, std::pair{0, 65536 - 0x20 - 3}}) {
    auto oob = inst->call("load_pair", {Value::i32(args.first), Value::i32(args.second)});
    ASSERT_FALSE(oob.has_value()) << args.first << "," << args.second;
    EXPECT_EQ(oob.error().message, "out of bounds memory access");
  }
  // Sign-extended halves: -1 * -2 at 32 and 34, 0x0201 * 0x0403 at 16 and 18.
  EXPECT_EQ(call("load_pair_i16", {Value::i32(32), Value::i32(32)}), 2);
  EXPECT_EQ(call("load_pair_i16", {Value::i32(16), Value::i32(16)}), 0x0201 * 0x0403);
  // 2.5 - 0.25 is exact in binary, so plain equality works, and swapped operands would show up as
  // -2.25.
  auto r = inst->call("load_pair_f64", {Value::f64(2.5), Value::f64(0.25)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_f64(), 2.25);
}

// The -1 comes from 30 + 2 = 32 and the 0x0403 from 10 + 8 = 18, so the second load must use the
// stepped address. In the second call 16 and 30 + 4 = 34 pick 0x0201 and -2.
TEST_F(Fused, LoadPairsAroundWritesToLocals) {
  // Halves at 16.. are 0x0201, 0x0403, 0x0605; at 32 and 34, -1 and -2.
  EXPECT_EQ(call("load_pair_around_write", {Value::i32(30), Value::i32(10), Value::i32(8)}), -1 * 0x0403);
  EXPECT_EQ(call("load_pair_over_write", {Value::i32(16), Value::i32(30), Value::i32(4)}), 0x0201 * -2);
  // 65533 + 2 is 65535, and a two-byte load there needs one byte past the end.
  auto oob = inst->call("load_pair_around_write", {Value::i32(65536 - 3), Value::i32(16), Value::i32(0)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

// With equal arguments the result is 0 whatever the order of the copies, so the first two pairs
// carry this test: 5, 3 must give -2 and -1, 7 must give 8.
TEST_F(Fused, CopiesInARowKeepTheirOrder) {
  for (auto [a, b] : {std::pair{5, 3}, std::pair{-1, 7}, std::pair{0, 0}})
    EXPECT_EQ(call("copies", {Value::i32(a), Value::i32(b)}), b - a) << a << "," << b;
}

TEST_F(Fused, StoresFromLocalsAndLoadsFromConstants) {
  // The word at p+4 holds v, the byte at p its low byte over what was there.
  EXPECT_EQ(static_cast<uint32_t>(call("store_locals", {Value::i32(100), Value::i32(0x11223344)})),
            0x11223344u + 0x44u);
  // Reading back -3 needs all eight bytes, since the upper half of the i64 is all ones.
  auto r = inst->call("store_i64", {Value::i32(200), Value::i64(-3)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i64(), -3);
  // A store past the end traps.
  auto oob = inst->call("store_locals", {Value::i32(65536 - 6), Value::i32(-1)});
  // The byte at 65530 fits, but the word store at 65530 + 4 covers 65534..65537 and its last two
  // bytes are outside.
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
  EXPECT_EQ(call("load_constant", {}), 0x06050403);
  // The address is fixed in the guest code, yet the fixture has already instantiated the module.
  // The bad address must therefore surface as a trap when the function runs, not as a load-time
  // error.
  auto past = inst->call("load_constant_oob", {});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message, "out of bounds memory access");
}

// Result bits 1, 2 and 5 are set when the same bit of x is set, bits 0, 3 and 4 when it is clear,
// so both senses of the branch are covered. For x = 5 that is 4 + 8 + 16 = 28. The 64 values of x
// cover every combination of the six bits.
TEST_F(Fused, BranchesOnMaskTests) {
  for (int32_t x = 0; x < 64; ++x) {
    int32_t want = ((x & 1) ? 0 : 1) | ((x & 2) ? 2 : 0) | ((x & 4) ? 4 : 0) | ((x & 8) ? 0 : 8) |
                   ((x & 16) ? 0 : 16) | ((x & 32) ? 32 : 0);
    EXPECT_EQ(call("mask", {Value::i32(x)}), want) << x;
  }
  for (uint32_t x : {0u, 1u, 2u, 0x0Cu, 0x70u, 0xFFu, 0xFEu, 0x80000000u}) {
    // The added bit 8 makes sure the first loop finds a set bit, even for x = 0. That case shifts
    // 8 times, then counts a single one, and gives 0x801.
    uint32_t v = x | 0x100u, zeros = 0, ones = 0;
    // The body runs before the test, so bit 0 of x is shifted out unseen: x = 1 counts 8 zeros
    // just like x = 0, and 0xFF counts 1 zero and 8 ones.
    do {
      ++zeros;
      v >>= 1;
    } while (!(v & 1));
    do {
      ++ones;
      v >>= 1;
    } while (v & 1);
    EXPECT_EQ(static_cast<uint32_t>(call("run_lengths", {Value::i32(static_cast<int32_t>(x))})), (zeros << 8) | ones)
        << x;
  }
}

TEST_F(Fused, AddsInARowKeepTheirOrder) {
  auto f64_call = [&](const char* fn, double a, double b, double c) {
    auto r = inst->call(fn, {Value::f64(a), Value::f64(b), Value::f64(c)});
    EXPECT_TRUE(r.has_value()) << fn;
    return r ? (*r)[0].as_f64() : 0.0;
  };
  // 1e16 + (1 + 1) is exact; (1e16 + 1) + 1 would round back to 1e16.
  EXPECT_EQ(f64_call("add_chain_f64", 1e16, 1, 1), 10000000000000002.0);
  // Near 1e16 doubles are 2 apart, so the true difference -9999999999999997 is not representable.
  // Writing the expectation as the same double subtraction gives it the same rounding as the
  // guest's.
  EXPECT_EQ(f64_call("add_into_local_f64", 1e16, 2, 5), 5 - 10000000000000002.0);
  // For 0x7F, -1, 8 the result is 1 - (7 + 32 + 3) = -41. With all zeros it is -32, because
  // counting the trailing zeros of 0 gives 32 both in WebAssembly and in std::countr_zero.
  for (auto [a, b, c] : {std::tuple{0x7F, -1, 8}, std::tuple{0, 0, 0}, std::tuple{-1, 3, 1 << 20}}) {
    int32_t want = std::popcount(static_cast<uint32_t>(c)) -
                   (std::popcount(static_cast<uint32_t>(a)) + std::popcount(static_cast<uint32_t>(b)) +
                    std::countr_zero(static_cast<uint32_t>(c)));
    EXPECT_EQ(call("add_chain_i32", {Value::i32(a), Value::i32(b), Value::i32(c)}), want) << a << "," << b << "," << c;
  }
}

TEST_F(Fused, LoadsAddedToTheStackTop) {
  // popcount(7) + [p+4] + [p+16] + 2 * [p+1], the last teed into a local.
  EXPECT_EQ(call("add_loads", {Value::i32(12), Value::i32(7)}), 3 + 0x04030201 + 0 + 2 * 0x01000000);
  // With p = 16 the loads are 0x08070605 at 20, 0xFFFEFFFF at 32 (the halves -1 and -2) and twice
  // 0x05040302 at 17. Adding the popcount 3 and wrapping gives 0x120E0C0B.
  EXPECT_EQ(static_cast<uint32_t>(call("add_loads", {Value::i32(16), Value::i32(7)})), 0x120E0C0Bu);
  // The L form's address does not wrap; the LI form's does.
  auto oob = inst->call("add_loads", {Value::i32(-8), Value::i32(7)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
  // Here the sum wraps round from 0xFFFFFFF0 to 16, so the load succeeds where an unwrapped
  // address would lie beyond 4 GiB and trap.
  EXPECT_EQ(call("add_load_wrapped", {Value::i32(-16), Value::i32(7)}), 3 + 0x04030201);
  auto r = inst->call("add_loads_f64", {Value::f64(1e16), Value::f64(1)});
  ASSERT_TRUE(r.has_value());
  // (1e16 + 1e16) + 1 rounds to 2e16: the order of the adds is kept.
  EXPECT_EQ((*r)[0].as_f64(), 2e16);
}

TEST_F(Fused, LoadsWrittenToLocals) {
  // The three words start at 17, 16 and 20. Their sum is 0x110E0B08, and the doubled value is
  // 0x221C1610.
  EXPECT_EQ(static_cast<uint32_t>(call("load_tee", {Value::i32(16)})), 2u * (0x05040302u + 0x04030201u + 0x08070605u));
  // The word at 65532 is the last one that fits; the loads one and four bytes further on run past
  // the end.
  auto oob = inst->call("load_tee", {Value::i32(65536 - 4)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, LoopBackEdgesThatStepTheirCounter) {
  // Each loop runs its body once, steps i (wrapping) and goes round while
  // the comparison holds; the result is rounds << 32 | i, and i's upper
  // bits must stay clear, as zero-extending reads of i32 locals assume.
  struct Case {
    const char* fn;
    uint32_t start;
    int32_t step;
    // A host copy of the guest loop's condition, applied to i after the step. It takes the bits as
    // unsigned, and the signed conditions cast them back.
    bool (*again)(uint32_t);
  };
  auto ne = [](uint32_t i) { return i != 16384u; };
  auto lt_u = [](uint32_t i) { return i < 100u; };
  auto gt_s = [](uint32_t i) { return static_cast<int32_t>(i) > -5; };
  auto le_s = [](uint32_t i) { return static_cast<int32_t>(i) <= 1000; };
  auto ge_u = [](uint32_t i) { return i >= 1000u; };
  auto wide = [](uint32_t i) { return i < 1000000u; };
  // The starts include ones that wrap and ones whose condition is already false. From 0xFFFFC000,
  // step_ne first wraps to 0 and then reaches 16384 in 2 rounds; kept in 64 bits, the first step
  // would leave a carry in bit 32 and spoil the count. From 100, step_lt_u still runs once and
  // ends at 107.
  const Case cases[] = {
      {"step_ne", 0, 16384, ne},           {"step_ne", 0xFFFFC000u, 16384, ne},   {"step_ne", 0x80000000u, 16384, ne},
      {"step_lt_u", 0, 7, lt_u},           {"step_lt_u", 100, 7, lt_u},           {"step_lt_u", 0xFFFFFFFEu, 7, lt_u},
      {"step_gt_s", 10, -2, gt_s},         {"step_gt_s", 0xFFFFFFFBu, -2, gt_s},  {"step_gt_s", 1, -2, gt_s},
      {"step_le_s", 0x80000000u, 32767, le_s}, {"step_le_s", 1000, 32767, le_s}, {"step_le_s", 0x7FFFFFF5u, 32767, le_s},
      {"step_ge_u", 5, -32768, ge_u},      {"step_ge_u", 32773, -32768, ge_u},    {"step_ge_u", 0, -32768, ge_u},
      {"step_wide", 0, 100000, wide},      {"step_wide", 0xFFFF0000u, 100000, wide},
  };
  for (const Case& c : cases) {
    uint32_t i = c.start, rounds = 0;
    do {
      ++rounds;
      i += static_cast<uint32_t>(c.step);
      // Stops the test before the guest is called if a case would loop on for too long. The
      // longest case here, step_ne from 0x80000000, takes 131073 rounds, well below the limit of
      // 1048576.
      ASSERT_LT(rounds, 1u << 20) << c.fn << " from " << c.start << " does not end";
    } while (c.again(i));
    auto r = inst->call(c.fn, {Value::i32(static_cast<int32_t>(c.start))});
    ASSERT_TRUE(r.has_value()) << c.fn;
    EXPECT_EQ(static_cast<uint64_t>((*r)[0].as_i64()), (static_cast<uint64_t>(rounds) << 32) | i)
        << c.fn << " from " << c.start;
  }
}

TEST_F(Fused, FourAddsIntoALocalKeepTheirOrder) {
  auto sum = [&](double a, double b, double c, double d) {
    auto r = inst->call("add4_into_local_f64", {Value::f64(a), Value::f64(b), Value::f64(c), Value::f64(d)});
    EXPECT_TRUE(r.has_value());
    return r ? (*r)[0].as_f64() : 0.0;
  };
  // 1e16 + (1 + (1 + 0)) is exact; adding from the left rounds to 1e16.
  EXPECT_EQ(sum(1e16, 1, 1, 0), 10000000000000002.0);
  // -1e16 + 1 rounds the 1 away, so these are 0; from the left, 1.
  EXPECT_EQ(sum(0, 1e16, -1e16, 1), 0.0);
  // The 1 is lost one add later here: 1 + 0 is 1, 1e16 + 1 rounds back to 1e16, and adding -1e16
  // leaves 0.
  EXPECT_EQ(sum(-1e16, 1e16, 1, 0), 0.0);
}

// The decimal digits of the result show which argument ended up in which place: 2, 3, 4 and 5 move
// up one and 1 goes last. A copy done too early would overwrite a value still needed and repeat a
// digit.
TEST_F(Fused, LongerRunsOfCopiesKeepTheirOrder) {
  for (const char* fn : {"rotate", "rotate_far"})
    EXPECT_EQ(call(fn, {Value::i32(1), Value::i32(2), Value::i32(3), Value::i32(4), Value::i32(5)}), 23451) << fn;
}

TEST_F(Fused, CopiesThroughMemory) {
  // Bytes 16..23 hold 1..8: the word at 18 is 0x06050403.
  EXPECT_EQ(call("copy_i32", {Value::i32(100), Value::i32(16)}), 0x06050403);
  auto wide = inst->call("copy_i64", {Value::i32(200), Value::i32(16)});
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ((*wide)[0].as_i64(), 0x0807060504030201);
  // A load past the end traps before anything is stored; so does a store.
  auto from_oob = inst->call("copy_i32", {Value::i32(300), Value::i32(65536 - 4)});
  // The source is read at offset 2, so this load covers 65534..65537 and its last two bytes are
  // out of bounds.
  ASSERT_FALSE(from_oob.has_value());
  EXPECT_EQ(from_oob.error().message, "out of bounds memory access");
  // The word at 304 that the trapped copy would have written is still 0.
  EXPECT_EQ(call("copy_i32", {Value::i32(400), Value::i32(302)}), 0);
  // The source at 16 was read successfully above, so the trap has to come from the store.
  auto to_oob = inst->call("copy_i64", {Value::i32(65536 - 12), Value::i32(16)});
  ASSERT_FALSE(to_oob.has_value());
  EXPECT_EQ(to_oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, IncrementsInARowKeepTheirOrder) {
  // y takes its value from x between the two steps of x. For a = 10: x is 7, y becomes 32774, then
  // x is 40007 and y 32775, which gives 0x809B47. The second argument has no part in the expected
  // value.
  for (auto [a, b] : {std::pair{10, 0}, std::pair{0, 5}, std::pair{INT32_MIN, -1}, std::pair{-40000, 7}}) {
    uint32_t x = static_cast<uint32_t>(a) - 3;
    uint32_t y = x + 32767;
    x += 40000;
    y += 1;
    EXPECT_EQ(static_cast<uint32_t>(call("two_steps", {Value::i32(a), Value::i32(b)})), x ^ (y << 8)) << a << "," << b;
  }
}

TEST_F(Fused, ReturnsOfLocalsAndShiftsAdded) {
  // Zero returns the second argument, a negative value returns 77 and a positive one returns
  // itself, so the three calls leave by different paths.
  EXPECT_EQ(call("return_local", {Value::i32(0), Value::i32(9)}), 9);
  EXPECT_EQ(call("return_local", {Value::i32(-4), Value::i32(9)}), 77);
  EXPECT_EQ(call("return_local", {Value::i32(5), Value::i32(9)}), 5);
  // The shift count is taken mod 32: 35 shifts by 3.
  EXPECT_EQ(static_cast<uint32_t>(call("shl_add", {Value::i32(6), Value::i32(3), Value::i32(-1)})), (5u << 3) - 1u);
  // The xor is 0x90000001; shifting it by 3 drops the top bits and leaves 0x80000008, and the
  // added 1 makes 0x80000009.
  EXPECT_EQ(static_cast<uint32_t>(call("shl_add", {Value::i32(INT32_MIN), Value::i32(0x10000001), Value::i32(1)})),
            ((0x80000000u ^ 0x10000001u) << 3) + 1u);
}

TEST_F(Fused, CallsWithALocalArgument) {
  EXPECT_EQ(call("call_local", {Value::i32(4), Value::i32(7)}), 4993);
  EXPECT_EQ(call("deep", {Value::i32(1000)}), 1000);
  // Runaway recursion must come back as an error value and not overflow the host's own stack. The
  // kind is checked as well, since this is reported as exhaustion.
  auto r = inst->call("deep", {Value::i32(100000000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Exhaustion);
  EXPECT_EQ(r.error().message, "call stack exhausted");
  // The instance still works after the exhausted call.
  EXPECT_EQ(call("deep", {Value::i32(3)}), 3);
}

TEST_F(Fused, AddsStoresAndLoadsThroughLocals) {
  // Both results are the sum of the four arguments plus 5: 10 + 5 here, and below INT32_MAX + 1 -
  // 5 + 0 + 5, which wraps to INT32_MIN.
  EXPECT_EQ(call("add4_into_local_i32", {Value::i32(1), Value::i32(2), Value::i32(3), Value::i32(4)}), 15);
  EXPECT_EQ(call("add4_into_local_i32", {Value::i32(INT32_MAX), Value::i32(1), Value::i32(-5), Value::i32(0)}),
            INT32_MIN);
  EXPECT_EQ(call("store_local", {Value::i32(96), Value::i32(4), Value::i32(-123456)}), -123456);
  auto oob = inst->call("store_local", {Value::i32(65536 - 6), Value::i32(0), Value::i32(1)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
  EXPECT_EQ(call("add_local_into", {Value::i32(6), Value::i32(7), Value::i32(-2)}), 39);
  // 16 ^ 0 + 2 reads bytes 18..21.
  EXPECT_EQ(call("load_into_local", {Value::i32(16), Value::i32(0)}), 2 * 0x06050403);
  // 65531 + 2 is 65533, so the fourth byte of the word is one past the end.
  auto past = inst->call("load_into_local", {Value::i32(65536 - 5), Value::i32(0)});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message, "out of bounds memory access");
}

TEST_F(Fused, AndWithAComplement) {
  for (auto [a, b, c] : {std::tuple{0xF0F0u, 0xFF00u, 3u}, std::tuple{0xFFFFFFFFu, 0u, 0x80000000u},
                         std::tuple{0u, 0xFFFFFFFFu, 7u}}) {
    // Both directions of the complement appear, so complementing the wrong operand changes the
    // result. For the first case a & ~b is 240 and b & ~a is 3840, giving 3 - 240 * (9 + 3840) =
    // -923757.
    uint32_t want = c - (a & ~b) * (c * 3 + (b & ~a));
    EXPECT_EQ(static_cast<uint32_t>(call("and_not", {Value::i32(static_cast<int32_t>(a)), Value::i32(static_cast<int32_t>(b)),
                                                     Value::i32(static_cast<int32_t>(c))})),
              want)
        << a << "," << b << "," << c;
  }
}

TEST_F(Fused, IndexedLoadsWrapBeforeTheOffset) {
  // -16 + (5 + 3) * 4 wraps to 16; offset 4 reads bytes 20..23.
  EXPECT_EQ(call("index_load", {Value::i32(-16), Value::i32(5), Value::i32(3)}), 0x08070605);
  // The index sum 3 is scaled by 4 to 12, and offset 4 makes 16. The i64 form below scales by 8:
  // -8 + 3 * 8 is also 16.
  EXPECT_EQ(call("index_load", {Value::i32(0), Value::i32(3), Value::i32(0)}), 0x04030201);
  auto wide = inst->call("index_load_i64", {Value::i32(-8), Value::i32(1), Value::i32(2)});
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ((*wide)[0].as_i64(), 0x0807060504030201);
  // 65528 + 4 is 65532, the last word that fits. One byte further, in the next call, must trap,
  // which pins the limit exactly.
  EXPECT_EQ(call("index_load", {Value::i32(65536 - 8), Value::i32(0), Value::i32(0)}), 0);
  auto oob = inst->call("index_load", {Value::i32(65536 - 7), Value::i32(0), Value::i32(0)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, RecursionThroughFoldedCallsAndReturns) {
  EXPECT_EQ(call("fib", {Value::i32(0)}), 0);
  EXPECT_EQ(call("fib", {Value::i32(1)}), 1);
  EXPECT_EQ(call("fib", {Value::i32(20)}), 6765);
  EXPECT_EQ(call("diff", {Value::i32(3), Value::i32(10)}), -7);
  EXPECT_EQ(call("diff", {Value::i32(INT32_MIN), Value::i32(1)}), INT32_MAX);
}

// The second word goes to p + 2 and overlaps the upper half of the first. The low half of
// 0x55667788 therefore replaces 0x1122; with the stores swapped the result would be 0x11223344.
TEST_F(Fused, TwoStoresInARow) {
  EXPECT_EQ(static_cast<uint32_t>(call("store_two", {Value::i32(500), Value::i32(0x11223344), Value::i32(0x55667788)})),
            0x77883344u);
  // The second store traps; the first one stays done.
  auto oob = inst->call("store_two", {Value::i32(65536 - 4), Value::i32(0x0A0B0C0D), Value::i32(1)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
  // copy_i32 reads its source at offset 2, so 65530 addresses the word at 65532 that the first
  // store wrote.
  EXPECT_EQ(call("copy_i32", {Value::i32(400), Value::i32(65536 - 6)}), 0x0A0B0C0D);
}

TEST_F(Fused, BranchesThatLandOnReturns) {
  EXPECT_EQ(call("branch_to_return", {Value::i32(0), Value::i32(7)}), 7);
  EXPECT_EQ(call("branch_to_return", {Value::i32(3), Value::i32(7)}), 21);
  EXPECT_EQ(call("branch_to_return_top", {Value::i32(1)}), 5);
  EXPECT_EQ(call("branch_to_return_top", {Value::i32(0)}), 6);
  EXPECT_EQ(call("table_to_return", {Value::i32(0), Value::i32(8)}), -1);
  EXPECT_EQ(call("table_to_return", {Value::i32(1), Value::i32(8)}), 8);
  // br_table sends an index beyond its targets to the default one, and 9 must end with the same
  // result as 1.
  EXPECT_EQ(call("table_to_return", {Value::i32(9), Value::i32(8)}), 8);
}

TEST_F(Fused, ResultsTeedIntoLocals) {
  // c is 0 once and non-zero twice, so both choices of u are taken. For 3, 5, 0: t is 8, u is 5
  // and the result is 40 - 13 = 27; with c = 1, u is 2 and the result is 6.
  for (auto [a, b, c] : {std::tuple{3u, 5u, 0u}, std::tuple{3u, 5u, 1u}, std::tuple{0xFFFFFFFFu, 2u, 0x80u}}) {
    uint32_t t = a * b - 7, u = c ? (a ^ c) : (b | c);
    EXPECT_EQ(static_cast<uint32_t>(call("tee_forms", {Value::i32(static_cast<int32_t>(a)), Value::i32(static_cast<int32_t>(b)),
                                                      Value::i32(static_cast<int32_t>(c))})),
              t * u - (t + u))
        << a << "," << b << "," << c;
  }
}

TEST_F(Fused, BranchesOnComparisons) {
  // The values around 0x7FFFFFFF and 0x80000000 order differently as signed and unsigned numbers,
  // and 5 is the constant that the immediate forms compare with.
  const uint32_t edges[] = {0u, 1u, 5u, 6u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFBu, 0xFFFFFFFFu};
  auto holds = [](uint32_t a, uint32_t b) {
    auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    const bool results[] = {a == b, a != b, sa < sb, a < b, sa > sb, a > b, sa <= sb, a <= b, sa >= sb, a >= b};
    uint32_t r = 0;
    // A comparison that holds sets bit 10 + k and one that fails sets bit k, so one bit of each
    // pair is always set and a branch that skips both sides is noticed. Equal operands give
    // 0xF043E.
    for (uint32_t k = 0; k < 10; ++k) r |= results[k] ? 1u << (10 + k) : 1u << k;
    return r;
  };
  for (uint32_t a : edges) {
    for (uint32_t b : edges)
      for (const char* fn : {"compare_stack", "compare_local", "compare_locals"})
        EXPECT_EQ(static_cast<uint32_t>(call(fn, {Value::i32(static_cast<int32_t>(a)), Value::i32(static_cast<int32_t>(b))})),
                  holds(a, b))
            << fn << " " << a << " " << b;
    for (const char* fn : {"compare_immediate", "compare_local_immediate"})
      EXPECT_EQ(static_cast<uint32_t>(call(fn, {Value::i32(static_cast<int32_t>(a))})), holds(a, 5)) << fn << " " << a;
  }
  // The rounds are counted natively with the same three loops. After the first loop i equals
  // steps, so the middle one runs once and the total is 2n + 1, or 15 for n = 7. n starts at 1
  // because with 0 the last loop would run until i wrapped round.
  for (uint32_t n : {1u, 2u, 7u, 300u}) {
    uint32_t i = 0, steps = 0;
    do ++i, ++steps; while (i < n);
    do --i, ++steps; while (static_cast<int32_t>(i) > static_cast<int32_t>(steps));
    i = 0;
    do ++i, ++steps; while (i != n);
    EXPECT_EQ(static_cast<uint32_t>(call("compare_loops", {Value::i32(static_cast<int32_t>(n))})), steps) << n;
  }
}

TEST_F(Fused, F64ComparisonsOnStackLocalsAndImmediates) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // NaN makes every comparison but != false, so a fold that replaces a failed < with >= gives a
  // wrong answer here. 0.0 and -0.0 must compare equal.
  const double values[] = {0.0, -0.0, 1.5, -1.5, 2.0, inf, -inf, nan};
  auto holds = [](double a, double b) {
    const bool results[] = {a == b, a != b, a < b, a > b, a <= b, a >= b};
    uint32_t r = 0;
    for (uint32_t k = 0; k < 6; ++k) r |= results[k] ? 1u << k : 0;
    return r;
  };
  for (double a : values)
    for (double b : values) {
      // Five groups of six bits: the first three compare a with b, the last two compare a with
      // 1.5. With a NaN in a, each group is 2, the bit for !=.
      uint32_t want = holds(a, b) | holds(a, b) << 6 | holds(a, b) << 12 | holds(a, 1.5) << 18 | holds(a, 1.5) << 24;
      EXPECT_EQ(static_cast<uint32_t>(call("compare_f64", {Value::f64(a), Value::f64(b)})), want) << a << " " << b;
    }
}

TEST_F(Fused, ReturnsOfComputedValues) {
  // The different factors 3 and 5 expose swapped operands: for 3, 4 the difference is 9 - 20 =
  // -11. The other pairs make the products wrap.
  for (auto [a, b] : {std::tuple{3u, 4u}, std::tuple{0x80000000u, 0x7FFFFFFFu}, std::tuple{0xFFFFFFFFu, 1u}}) {
    auto ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
    EXPECT_EQ(static_cast<uint32_t>(call("return_sum", {Value::i32(ia), Value::i32(ib)})), a * 3 + b * 5);
    EXPECT_EQ(static_cast<uint32_t>(call("return_difference", {Value::i32(ia), Value::i32(ib)})), a * 3 - b * 5);
    EXPECT_EQ(static_cast<uint32_t>(call("return_plus", {Value::i32(ia)})), a - 7);
  }
}

TEST_F(Fused, CallsThroughAnIndexInALocal) {
  // Table entry 0 doubles its argument and entry 1 takes none and returns 7. Entry 2 is empty and
  // index 3 is past the end, which gives the three different traps below.
  EXPECT_EQ(call("call_unary", {Value::i32(21), Value::i32(0)}), 42);
  EXPECT_EQ(call("call_nullary", {Value::i32(1)}), 7);
  EXPECT_EQ(call("call_unary_again", {Value::i32(-4), Value::i32(0)}), -8);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    const char* trap;
  };
  // The bounds check, the empty-entry check and the type check must stay distinct after folding.
  // -1 is an unsigned index, so it is undefined and not the last entry.
  const Case traps[] = {
      {"call_unary", {Value::i32(1), Value::i32(1)}, "indirect call type mismatch"},
      {"call_unary", {Value::i32(1), Value::i32(2)}, "uninitialized element"},
      {"call_unary", {Value::i32(1), Value::i32(3)}, "undefined element"},
      {"call_nullary", {Value::i32(0)}, "indirect call type mismatch"},
      {"call_nullary", {Value::i32(-1)}, "undefined element"},
      {"call_unary_again", {Value::i32(1), Value::i32(1)}, "indirect call type mismatch"},
  };
  for (const Case& c : traps) {
    auto r = inst->call(c.fn, c.args);
    ASSERT_FALSE(r.has_value()) << c.fn;
    EXPECT_EQ(r.error().message, c.trap) << c.fn;
  }
}

TEST_F(Fused, BranchesAndOperationsOnTeedValues) {
  for (uint32_t x : {0u, 1u, 6u, 0x80000000u, 0xFFFFFFFFu, 0x00F0F000u}) {
    // Each count is at most 32 and takes six bits, so the fields at 4, 10, 16 and 22 do not
    // overlap. For x = 0 the counts are 0, 32, 32 and 32, the flags are 7 and the result is
    // 0x8208007.
    uint32_t t1 = std::popcount(x), t2 = std::countr_zero(x), t3 = std::countl_zero(x), t4 = std::popcount(~x);
    uint32_t r = (t1 == 0 ? 1 : 0) | (t2 != 0 ? 2 : 0) | (t3 != 0 ? 4 : 0) | (t4 == 0 ? 8 : 0);
    EXPECT_EQ(static_cast<uint32_t>(call("tee_branches", {Value::i32(static_cast<int32_t>(x))})),
              r | t1 << 4 | t2 << 10 | t3 << 16 | t4 << 22)
        << x;
  }
  for (auto [a, b] : {std::tuple{5u, 1u}, std::tuple{0u, 0xFFFFFFFFu}, std::tuple{0x7FFFFFFFu, 0x10u}}) {
    // d may be negative and wraps when stored as unsigned. For 5, 1: d is 2 - 31 = -29, s is 6,
    // and the result is -174 - 29000 + 6 = -29168.
    uint32_t d = std::popcount(a) - std::countl_zero(b), s = std::popcount(b) + a;
    EXPECT_EQ(static_cast<uint32_t>(call("tee_arith", {Value::i32(static_cast<int32_t>(a)), Value::i32(static_cast<int32_t>(b))})),
              d * s + d * 1000 + s)
        << a << "," << b;
  }
}

TEST_F(Fused, LocalsStartAtZeroWhereAnEarlierFrameLeftValues) {
  // WebAssembly sets declared locals to zero on entry. The arguments are non-zero patterns that
  // would show up in the result if an old stack slot were read instead.
  EXPECT_EQ(call("fresh_locals", {Value::i32(-1)}), 0);
  EXPECT_EQ(call("fresh_locals", {Value::i32(0x5A5A5A5A)}), 0);
}

TEST_F(Fused, StoresOfLocalsToConstantAddresses) {
  EXPECT_EQ(call("store_at_constant", {Value::i32(0x12345678)}), 0x12345678);
  // Neither function takes its address from the caller, so folding the constant into the store
  // must still leave the bounds check in place.
  for (const char* fn : {"store_at_constant_end", "store_at_constant_wrapped"}) {
    auto r = inst->call(fn, {Value::i32(1)});
    ASSERT_FALSE(r.has_value()) << fn;
    EXPECT_EQ(r.error().message, "out of bounds memory access") << fn;
  }
}

TEST_F(Fused, CopiesThatStepTheirAddresses) {
  // Bytes 16..23 hold 1..8 and 24..27 zeros; both addresses end 12 further.
  EXPECT_EQ(call("copy_step", {Value::i32(200), Value::i32(16)}), 212 * 1000 + 28);
  const uint8_t* mem = inst->memory()->data();
  for (int k = 0; k < 12; ++k) EXPECT_EQ(mem[200 + k], k < 8 ? k + 1 : 0) << k;
  auto oob = inst->call("copy_step", {Value::i32(300), Value::i32(65536 - 4)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, RotationsAndShiftsXoredTogether) {
  auto rotl = [](uint32_t v, int r) { return std::rotl(v, r); };
  for (uint32_t x : {0u, 1u, 0x80000000u, 0x6A09E667u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t y : {0u, 0xDEADBEEFu, 7u}) {
      auto X = Value::i32(static_cast<int32_t>(x)), Y = Value::i32(static_cast<int32_t>(y));
      // Left rotations by 30, 19 and 10 are right rotations by 2, 13 and 22. For x = 1 the result
      // is 0x40080400.
      EXPECT_EQ(static_cast<uint32_t>(call("big_sigma", {X})), rotl(x, 30) ^ rotl(x, 19) ^ rotl(x, 10)) << x;
      EXPECT_EQ(static_cast<uint32_t>(call("two_rotations", {X})), rotl(x, 7) ^ x) << x;
      // The last term is a plain shift that drops the low three bits, so treating it as a rotation
      // would fail. For y = 7, x = 1: 21 rotated by 25 is 0x2A000000, and xor with 0x4000 gives
      // 0x2A004000.
      EXPECT_EQ(static_cast<uint32_t>(call("small_sigma", {Y, X})), rotl(y * 3, 25) ^ rotl(x, 14) ^ (x >> 3))
          << y << "," << x;
      // The middle term rotates a different local, so the terms cannot be folded as if they shared
      // one source.
      EXPECT_EQ(static_cast<uint32_t>(call("mixed_locals", {X, Y})), rotl(x, 1) ^ rotl(y, 2) ^ rotl(x, 3))
          << x << "," << y;
      // With c = 0 the first term is 7 instead of a rotation, so control joins between the two
      // terms and they must not be folded across that label. For x = 0x80000000 the first function
      // gives 16 ^ 32 = 48 with c = 1 and 7 ^ 32 = 39 with c = 0.
      for (int32_t c : {0, 1}) {
        auto C = Value::i32(c);
        EXPECT_EQ(static_cast<uint32_t>(call("rotations_label_between", {X, C})), (c ? rotl(x, 5) : 7u) ^ rotl(x, 6))
            << x << "," << c;
        EXPECT_EQ(static_cast<uint32_t>(call("sigma_label_between", {Y, X, C})),
                  (c ? rotl(y, 25) : 7u) ^ rotl(x, 14) ^ (x >> 3))
            << y << "," << x << "," << c;
      }
    }
  }
}

}  // namespace
}  // namespace novra::wasm
