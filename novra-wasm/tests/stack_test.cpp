// Values of the operand stack that the machine-code tier keeps in registers
// rather than in memory must be where the next instruction looks for them,
// whatever comes between: branches, blocks with results, calls, steps of the
// interpreter, loops. Each case runs in both tiers against what C++ computes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

using Result = std::expected<std::vector<Value>, Error>;

// Holds the same guest twice, once per tier. Calls that change guest memory must go to both
// instances, or later expectations no longer fit one of them.
struct Stack : ::testing::Test {
  std::shared_ptr<Instance> translated, interpreted;
  uint32_t seed = 0;

  void SetUp() override {
    // The switch matters while instantiate runs: each instance is made under its own setting, and
    // afterwards the environment's choice is put back. Only the value "0" means off; an unset
    // variable means on.
    const char* env = std::getenv("NOVRA_WASM_JIT");
    const bool on = !(env && std::strcmp(env, "0") == 0);
    detail::jit_set_enabled(false);
    interpreted = *instantiate(testing::guest_module("stack"), Imports{});
    detail::jit_set_enabled(true);
    translated = *instantiate(testing::guest_module("stack"), Imports{});
    detail::jit_set_enabled(on);
  }
  // Must run before m() or m64() is used for an expected value, since it sets the seed on the C++
  // side and the words in both guests together.
  void fill(uint32_t s) {
    seed = s;
    for (auto* inst : {translated.get(), interpreted.get()}) ASSERT_TRUE(inst->call("fill", {Value::i32(static_cast<int32_t>(s))}));
  }
  // The word that "fill" wrote at byte `at`.
  uint32_t m(uint32_t at) const { return at / 4 * 0x9E3779B1u + seed; }
  // Little-endian, as guest memory is: m64(8) has m(8) as its low half and m(12) as its high half.
  uint64_t m64(uint32_t at) const { return m(at) | uint64_t{m(at + 4)} << 32; }

  // Both tiers give `want`'s bits.
  void expect(const char* fn, std::vector<Value> args, uint64_t want, const std::string& what) {
    for (auto* inst : {translated.get(), interpreted.get()}) {
      const Result r = inst->call(fn, args);
      ASSERT_TRUE(r.has_value()) << fn << " " << what << ": " << r.error().message;
      ASSERT_EQ(r->size(), 1u);
      const Value& v = (*r)[0];
      // For 32-bit types only the low half of the stored bits is compared. Floats are compared as
      // bits too, so 0.0 and -0.0 count as different.
      const uint64_t bits = v.type == ValType::I32 || v.type == ValType::F32 ? static_cast<uint32_t>(v.bits) : v.bits;
      EXPECT_EQ(bits, want) << fn << " " << what << (inst == translated.get() ? " (machine code)" : " (interpreter)");
    }
  }
};

Value i32(uint32_t v) { return Value::i32(static_cast<int32_t>(v)); }

TEST_F(Stack, NestedOperandsKeepTheirOrder) {
  for (uint32_t s : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
    fill(s);
    // The pairs built from m(16) sit on both sides of the test m(16) < a below: a = m(16) rotates
    // by 0, a = m(16) + 1 rotates by 1.
    for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 0}, {5, 7}, {0xFFFFFFFFu, 3}, {m(16), m(16) + 1}, {m(16) + 1, 2}}) {
      const std::string what = std::to_string(s) + " " + std::to_string(a) + " " + std::to_string(b);
      const uint32_t inner = std::rotl(m(12) + b, m(16) < a ? 1 : 0);
      expect("deep", {i32(a), i32(b)}, m(0) - ((m(4) ^ a) << ((m(8) - inner) & 31)), what);
      // Built from the inside out: m(28) - m(32) * a comes first and m(0) - (...) last.
      // Subtraction makes swapped operands show.
      uint32_t r = m(32) * a;
      for (int k = 7; k >= 0; --k) r = m(static_cast<uint32_t>(k) * 4) - r;
      expect("deeper", {i32(a)}, r, what);
      // Both halves carry data, so losing the upper one would show: a = 5, b = 7 give 5 << 40 | 7
      // and 0x700000007.
      const uint64_t wa = uint64_t{a} << 40 | b, wb = uint64_t{b} * 0x100000001ull;
      expect("wide", {Value::i64(static_cast<int64_t>(wa)), Value::i64(static_cast<int64_t>(wb))},
             (wa << (m(0) & 0xFF & 63)) - std::rotr(wb ^ m64(8), static_cast<int>((wa - wb) & 63)), what);
    }
    // x = -1.5 makes the divisor x + 1.5 zero, so y / 0 is infinite and the expected result is
    // minus infinity.
    for (auto [x, y] : {std::pair{0.0, 1.0}, {2.5, -4.0}, {-1.5, 3.0}, {1e300, 1e-300}}) {
      const double want = x * static_cast<double>(static_cast<int32_t>(m(0))) - y / (x + 1.5);
      expect("floats", {Value::f64(x), Value::f64(y)}, std::bit_cast<uint64_t>(want), std::to_string(x));
      const double sum = std::copysign(x * 3, y - x) + (x * y + (y / 2 + static_cast<double>(static_cast<int32_t>(m(0)))));
      expect("farith", {Value::f64(x), Value::f64(y)}, std::bit_cast<uint64_t>(sum), std::to_string(x));
    }
    // Divisors b | 1: odd, never -1 (whose quotient of INT32_MIN traps).
    for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 0}, {7, 3}, {0xFFFFFFFFu, 0xFFFFFFF0u}, {0x80000000u, 0x40}}) {
      // m(0) is the seed itself, so seed 0x80000000 makes the dividend INT32_MIN.
      const int32_t divisor = static_cast<int32_t>(b | 1), dividend = static_cast<int32_t>(m(0));
      const uint32_t quotient = static_cast<uint32_t>(dividend / divisor);
      // At most 28 + 12 = 40 and a multiple of 4, as m() works in whole words.
      const uint32_t at = (m(8) & 0x1C) + ((m(12) & 3) << 2);
      const uint32_t want = quotient + m(4) % (a | 1) + (m(at) + (a * m(16) + ((b ^ m(20)) << 3))) +
                            (m(24) + (m(28) + b * m(32)));
      expect("arith", {i32(a), i32(b)}, want, std::to_string(s) + " " + std::to_string(a) + " " + std::to_string(b));
    }
  }
}

TEST_F(Stack, ValuesBelowBlocksBranchesAndSelects) {
  fill(0x12345);
  for (uint32_t x : {0u, 1u, 9u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    const std::string what = std::to_string(x);
    expect("block_result", {i32(x)}, x * m(20) - (static_cast<int32_t>(x) < 0 ? m(24) : m(28)), what);
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
      // Indexes 1, 3, 4 and 0xFFFFFFFF share one result, so the last must be taken as a large
      // unsigned index, not as -1.
      const uint32_t chosen = i == 0 ? m(36) * 3 + 100 : i == 2 ? m(36) : m(36) + 100;
      expect("table", {i32(x), i32(i)}, x + m(32) - chosen, what + " " + std::to_string(i));
      expect("table_drop", {i32(x), i32(i)}, x * m(40) - (i == 1 ? m(48) : m(48) * 5), what + " " + std::to_string(i));
    }
    for (uint32_t b : {0u, 3u, 0xFFFFFFF0u})
      expect("sel", {i32(x), i32(b), i32(x ^ 0x55)}, m(40) - ((x & 1) ? b * m(44) : (x ^ 0x55) - b),
             what + " " + std::to_string(b));
  }
  for (int32_t n : {-3, 0, 1, 2, 17, 1000}) {
    uint32_t s = 0;
    // The body runs once before n is tested, so -3, 0 and 1 all give the same sum, 0 ^ m(8).
    for (int32_t i = 0; i == 0 || i < n; ++i) s += static_cast<uint32_t>(i) ^ m(8);
    expect("below_loop", {Value::i32(n)}, m(4) - s, std::to_string(n));
  }
}

TEST_F(Stack, ValuesBelowCallsStepsAndStores) {
  fill(77);
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 10}, {2, 0xFFFFFFFFu}, {0x80000001u, 5}}) {
    const std::string what = std::to_string(a) + " " + std::to_string(b);
    // Odd and even a take different paths: (1, 10) gives 9 << 1 = 18, (0, 0) gives 0 + 1 = 1.
    const uint32_t called = (a & 1) ? (b - a) << 1 : (b - a) + 1;
    expect("across_calls", {i32(a), i32(b)}, a * m(48) - ((b ^ (m(52) + 1)) + called), what);
    expect("two_results", {i32(a)}, m(56) - (a * 3 - (a - 5)), what);
    // The multiplication repeats the low byte of a four times: a = 2 gives 0x02020202.
    expect("across_steps", {i32(a)}, m(60) - (m(0) + (m(4) ^ (a & 0xFF) * 0x01010101u)), what);
    expect("statements", {i32(a)},
           (static_cast<int32_t>(a) < 0 ? 0u - 1u : 1u) * (((m(0) ^ a) + 1 + m(0)) * 7), what);
  }
  // Each store reads what the one before left, so both memories must stay alike.
  uint32_t word = 0;
  // `word` models a running total per address, so the order of the cases matters. Address 4 starts
  // from 0 and leaves the total at address 0 alone.
  for (auto [p, v] : {std::pair<uint32_t, uint32_t>{0, 1}, {0, 2}, {4, 0xFFFFFFFFu}, {0, 0x1000}}) {
    if (p == 4) word = 0;
    word -= v ^ m(0);
    expect("store_below", {i32(p), i32(v)}, word, std::to_string(p) + " " + std::to_string(v));
    // Back to address 0's total after its first two stores, v = 1 and v = 2. Changing the cases
    // before address 4 means changing this line.
    if (p == 4) word = 0 - (1 ^ m(0)) - (2 ^ m(0));
  }
}

TEST_F(Stack, MoreLiveValuesThanRegistersInALoop) {
  fill(0xC0FFEE);
  for (int32_t n : {0, 1, 5, 64, 1000}) {
    uint32_t a = m(0), b = m(4), c = m(8), d = m(12), e = m(16), f = m(20), h = m(24);
    for (int32_t i = 0; i < n; ++i) {
      // The index wraps after 16 words: i = 17 reads m(4) again.
      const uint32_t w = m(static_cast<uint32_t>(i & 15) * 4);
      h = h + (std::rotr(e, 6) ^ std::rotr(e, 11)) + (((e & f) ^ (~e & a)) + (w + static_cast<uint32_t>(i)));
      d += h;
      h += (std::rotr(a, 2) ^ std::rotr(a, 13)) - ((a & b) | (c & (a ^ b)));
      // Shifts from the far end, so each value is copied before it is overwritten. h keeps its
      // value and equals a when the next round starts.
      f = e, e = d, d = c, c = b, b = a, a = h;
    }
    expect("rounds", {Value::i32(n)}, (a ^ b) ^ (c - (d + f)), std::to_string(n));
  }
}

}  // namespace
}  // namespace novra::wasm
