// What the machine-code tier must keep of the interpreter's behaviour where
// the two part ways: calls the tier hands back to the interpreter, memory
// that moves when it grows, results passed between translated frames,
// recursion on the machine stack. The whole binary also runs with the tier
// off, so each case holds for both.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <bit>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

using HostResult = std::expected<void, Error>;

std::shared_ptr<Instance> tiers_instance(const InstanceOptions& options = {}) {
  Imports im;
  im.add_function("host", "twice", {{ValType::I32}, {ValType::I32}},
                  [](HostCall&, std::span<const Value> a, std::span<Value> r) -> HostResult {
                    r[0] = Value::i32(static_cast<std::int32_t>(static_cast<std::uint32_t>(a[0].as_i32()) * 2u));  // wraps, as i32.mul does
                    return {};
                  });
  im.add_function("host", "scramble", {{ValType::F64}, {ValType::F64}},
                  [](HostCall&, std::span<const Value> a, std::span<Value> r) -> HostResult {
                    // C++ may use every XMM register without keeping it.
                    asm volatile(
                        "xorps %%xmm8, %%xmm8\n\txorps %%xmm9, %%xmm9\n\txorps %%xmm10, %%xmm10\n\t"
                        "xorps %%xmm11, %%xmm11\n\txorps %%xmm12, %%xmm12\n\txorps %%xmm13, %%xmm13\n\t"
                        "xorps %%xmm14, %%xmm14\n\txorps %%xmm15, %%xmm15" ::
                            : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
                    r[0] = Value::f64(a[0].as_f64() * 0.5 + 3);
                    return {};
                  });
  auto inst = instantiate(testing::guest_module("tiers"), im, options);
  EXPECT_TRUE(inst.has_value()) << inst.error().message;
  return *inst;
}

// The guest "tiers" decoded with the machine-code tier on and with it off.
struct BothTiers {
  std::shared_ptr<Instance> translated, interpreted;
  explicit BothTiers(const InstanceOptions& options = {}) {
    const char* env = std::getenv("NOVRA_WASM_JIT");
    const bool on = !(env && std::strcmp(env, "0") == 0);
    detail::jit_set_enabled(false);
    interpreted = tiers_instance(options);
    detail::jit_set_enabled(true);
    translated = tiers_instance(options);
    detail::jit_set_enabled(on);
  }
};

int32_t i32_of(const std::expected<std::vector<Value>, Error>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? (*r)[0].as_i32() : 0;
}

TEST(Tiers, IndirectCallsReachHostAndOwnFunctionsAndTrapOtherwise) {
  auto inst = tiers_instance();
  EXPECT_EQ(i32_of(inst->call("indirect", {Value::i32(0), Value::i32(5)})), 10 + 30);
  EXPECT_EQ(i32_of(inst->call("indirect", {Value::i32(1), Value::i32(5)})), 6 + 16);
  struct Case {
    int32_t slot;
    const char* text;
  };
  for (Case c : {Case{2, "indirect call type mismatch"}, Case{3, "uninitialized element"},
                 Case{4, "undefined element"}, Case{-1, "undefined element"}}) {
    auto r = inst->call("indirect", {Value::i32(c.slot), Value::i32(5)});
    ASSERT_FALSE(r.has_value()) << c.slot;
    EXPECT_EQ(r.error().kind, ErrorKind::Trap) << c.slot;
    EXPECT_EQ(r.error().message, c.text) << c.slot;
  }
  EXPECT_EQ(i32_of(inst->call("indirect", {Value::i32(1), Value::i32(-1)})), 0 + 10);
  // A call through a slot that changed since the last call through it.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(i32_of(inst->call("indirect_after_set", {Value::i32(5)})), 6 * 1000 + 4);
}

TEST(Tiers, MemoryBoundsFollowGrowth) {
  auto inst = tiers_instance();
  const int32_t page = 65536;
  auto before = inst->call("load", {Value::i32(page)});
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().message, "out of bounds memory access");
  EXPECT_EQ(i32_of(inst->call("grow_and_touch", {Value::i32(1)})), 0x01020304 + 2);
  EXPECT_EQ(i32_of(inst->call("load", {Value::i32(2 * page - 4)})), 0x01020304);
  EXPECT_EQ(i32_of(inst->call("load", {Value::i32(page - 4)})), 7);
  auto past = inst->call("load", {Value::i32(2 * page - 3)});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message, "out of bounds memory access");
  // Past the maximum the growth fails and the bounds stay.
  EXPECT_EQ(i32_of(inst->call("grow_and_touch", {Value::i32(10)})), 0x01020304 + 2);
}

TEST(Tiers, AccessesPastTheEndTrapAndWriteNothing) {
  BothTiers both;
  const int32_t end = 65536;
  struct Case {
    const char* fn;
    int32_t addr;
  };
  const Case traps[] = {
      {"load_near_offset", 0},          {"load_near_offset", -1}, {"load_near_offset", end},
      {"load_far_offset", 0},           {"load_far_offset", -1},  {"load", end - 3},
      {"load", -1},                     {"store_across_end", end - 4},
      {"store_across_end", end - 1},
  };
  for (const Case& c : traps) {
    for (auto* inst : {both.translated.get(), both.interpreted.get()}) {
      auto r = inst->call(c.fn, {Value::i32(c.addr)});
      ASSERT_FALSE(r.has_value()) << c.fn << " " << c.addr;
      EXPECT_EQ(r.error().message, "out of bounds memory access") << c.fn << " " << c.addr;
    }
  }
  for (auto* inst : {both.translated.get(), both.interpreted.get()}) {
    EXPECT_EQ(i32_of(inst->call("load", {Value::i32(end - 4)})), 0) << "a store across the end wrote its first bytes";
    // The instance goes on working after the trap.
    ASSERT_TRUE(inst->call("store_across_end", {Value::i32(end - 8)}).has_value());
    EXPECT_EQ(i32_of(inst->call("load", {Value::i32(end - 4)})), -1);
  }
}

// The handler that turns faults of translated code into traps leaves every
// other fault, and the signal sent by another process, to end the process.
TEST(TiersDeathTest, OtherFaultsStillEndTheProcess) {
  auto inst = tiers_instance();
  ASSERT_FALSE(inst->call("load_far_offset", {Value::i32(0)}).has_value());
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_DEATH(*static_cast<volatile int*>(page) = 1, "");
  EXPECT_DEATH(raise(SIGSEGV), "");
  munmap(page, 4096);
}

TEST(Tiers, ResultsOfCallsKeepTheirOrderAndTheStackBelow) {
  auto inst = tiers_instance();
  for (int32_t x : {0, 7, -3, 1 << 20}) EXPECT_EQ(i32_of(inst->call("pair_difference", {Value::i32(x)})), 1000 - 2 * x) << x;
}

TEST(Tiers, BitCounts) {
  auto inst = tiers_instance();
  for (uint32_t a : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00F00000u}) {
    for (uint64_t b : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 63, ~uint64_t{0}, uint64_t{0x0000'0F00'0000'0000}}) {
      uint64_t low = static_cast<uint64_t>(std::countr_zero(a) + 100 * std::countl_zero(a) + 10000 * std::popcount(a));
      uint64_t high = static_cast<uint64_t>(std::countr_zero(b) + 100 * std::countl_zero(b) + 10000 * std::popcount(b));
      auto r = inst->call("bits", {Value::i32(static_cast<int32_t>(a)), Value::i64(static_cast<int64_t>(b))});
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(static_cast<uint64_t>((*r)[0].as_i64()), low + (high << 32)) << a << " " << b;
    }
  }
}

// The guest's "registers", worked out here.
uint64_t registers_expected(uint32_t n) {
  auto churn = [](uint32_t a, uint32_t b) {
    uint32_t x = a, y = 0, z = 0, w = 0, v = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      x = x * 31 + b;
      y ^= std::rotl(x, 5);
      z += y + i;
      w += z >> 3;
      v -= w;
    }
    return x ^ y ^ z ^ w ^ v;
  };
  uint32_t s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0;
  double d = 0;
  uint32_t i = 0;
  do {
    s1 += churn(i, s2);
    s2 ^= s1 * 2;
    s3 += s1 + 1;
    s4 += s2 * 2;
    s5 = (s5 * 3 + s1) ^ s4;
    s6 += i & 0xFF;
    d += s6;
  } while (++i < n);
  return uint64_t{s1 ^ s2 ^ s3 ^ s4 ^ s5 ^ s6} + (static_cast<uint64_t>(d) << 32);
}

// Locals held in registers keep their values over calls of every kind, a
// stepped instruction and the deadline checks of a loop.
TEST(Tiers, LocalsSurviveCallsStepsAndLimitChecks) {
  auto inst = tiers_instance();
  using namespace std::chrono_literals;
  for (uint32_t n : {1u, 7u, 300u, 5000u}) {
    for (bool limited : {false, true}) {
      CallOptions options;
      if (limited) options.deadline = std::chrono::steady_clock::now() + 600s;
      auto r = inst->call("registers", {Value::i32(static_cast<int32_t>(n))}, options);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(static_cast<uint64_t>((*r)[0].as_i64()), registers_expected(n)) << n << " " << limited;
    }
  }
}

// The guest's "float_registers", worked out here in the guest's order of
// operations.
double float_registers_expected(uint32_t n) {
  auto spin = [](double x) {
    double a = x, b = 0, c = 0, d = 0, e = 0, f = 0;
    for (int i = 0; i < 10; ++i) {
      b += a;
      c = b * 0.5;
      d -= c;
      e += d;
      f += e;
      a += 1;
    }
    return (b + c) + (d + (e + f));
  };
  double p = 0, q = 0, r = 0, s = 0, t = 0, u = 0;
  uint32_t i = 0;
  do {
    p += spin(i);
    q += p * 0.5 + 3;
    r = r * 0.25 + q;
    s -= r;
    t += s * 0.125;
    u += p;
  } while (++i < n);
  return ((p + q) + (r + s)) + (t + u);
}

// Float locals held in XMM registers keep their values and bits over
// translated callees, host functions and stepped instructions.
TEST(Tiers, FloatLocalsSurviveCallsAndSteps) {
  auto inst = tiers_instance();
  for (uint32_t n : {1u, 9u, 200u}) {
    auto r = inst->call("float_registers", {Value::i32(static_cast<int32_t>(n))});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].as_f64(), float_registers_expected(n)) << n;
    EXPECT_EQ(static_cast<uint32_t>((*r)[1].as_i32()), 0x7fa00001u) << n;
  }
}

// A thread with a small stack: recursion either completes or ends as stack
// exhaustion, never as a crash, and the instance stays usable.
TEST(Tiers, RecursionOnASmallMachineStackEndsCleanly) {
  struct Run {
    std::shared_ptr<Instance> inst = tiers_instance({.max_call_depth = 400'000});
    std::expected<std::vector<Value>, Error> deep, shallow, again;
  } run;
  auto body = [](void* p) -> void* {
    auto& r = *static_cast<Run*>(p);
    r.deep = r.inst->call("down", {Value::i32(300'000)});
    r.shallow = r.inst->call("down", {Value::i32(1000)});
    r.again = r.inst->call("down", {Value::i32(300'000)});
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, body, &run), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  for (auto* r : {&run.deep, &run.again}) {
    if (r->has_value()) {
      EXPECT_EQ((**r)[0].as_i32(), 300'000);
    } else {
      EXPECT_EQ(r->error().kind, ErrorKind::Exhaustion);
      EXPECT_EQ(r->error().message, "call stack exhausted");
    }
  }
  EXPECT_EQ(i32_of(run.shallow), 1000);
}

// Values pushed and used at once by the next instruction, whichever way it
// uses them, compute what the interpreter computes and trap where it traps.
TEST(Tiers, PushedValuesTakenByTheNextInstruction) {
  BothTiers both;
  struct Case {
    int32_t p, q;
    const char* trap;  // null: a result
  };
  const Case cases[] = {
      {1000, 2000, nullptr},  {1001, 2000, nullptr}, {1002, 3000, nullptr},
      {1003, 1000, nullptr},  {0, 4000, nullptr},    {1000, 1002, nullptr},
      {65536 - 16, 2000, "out of bounds memory access"},
      {1000, 65536 - 18, "out of bounds memory access"},
      {65536, 2000, "out of bounds memory access"},
  };
  for (const Case& c : cases) {
    for (const char* fn : {"pushed", "pushed_return"}) {
      const bool pushed = std::strcmp(fn, "pushed") == 0;
      std::vector<Value> args{Value::i32(c.p)};
      if (pushed) args.push_back(Value::i32(c.q));
      auto jit = both.translated->call(fn, args);
      auto interp = both.interpreted->call(fn, args);
      ASSERT_EQ(jit.has_value(), interp.has_value()) << fn << " " << c.p << " " << c.q;
      if (pushed && c.trap) {
        ASSERT_FALSE(jit.has_value()) << c.p << " " << c.q;
        EXPECT_EQ(jit.error().message, c.trap) << c.p << " " << c.q;
      }
      if (!jit) {
        EXPECT_EQ(jit.error().message, interp.error().message) << fn << " " << c.p << " " << c.q;
      } else {
        EXPECT_EQ((*jit)[0].bits, (*interp)[0].bits) << fn << " " << c.p << " " << c.q;
      }
    }
  }
  // The stores left the same bytes in both memories.
  for (int32_t at : {1000, 1004, 2000, 2016, 3000, 4000, 4016}) {
    EXPECT_EQ(i32_of(both.translated->call("load", {Value::i32(at)})),
              i32_of(both.interpreted->call("load", {Value::i32(at)})))
        << at;
  }
}

TEST(Tiers, PushedLocalsTakenByTheNextInstructionStayAsTheyWere) {
  BothTiers both;
  for (auto [a, b] : {std::pair{0, 0}, {1, 2}, {-7, 300}, {0x12345678, -0x7654321}, {INT32_MIN, INT32_MAX}}) {
    const std::vector<Value> args{Value::i32(a), Value::i32(b)};
    EXPECT_EQ(i32_of(both.translated->call("pushed_locals", args)), i32_of(both.interpreted->call("pushed_locals", args)))
        << a << " " << b;
    for (int32_t at : {5000, 5004, 5008, 5012})
      EXPECT_EQ(i32_of(both.translated->call("load", {Value::i32(at)})),
                i32_of(both.interpreted->call("load", {Value::i32(at)})))
          << a << " " << b << " at " << at;
  }
}

// A local that some path reads before anything writes it reads zero, in a
// register or in the frame, after a call that left other values in both.
TEST(Tiers, LocalsReadBeforeWrittenOnSomePathReadZero) {
  BothTiers both;
  struct Case {
    int32_t which, c, expect;
  };
  // $unset_regs: x + 10 y + 100 w + 1000 n, with x = 7 unless c is 0, y = 9
  // unless c is 2, w = 5 unless c is 0, n = 12 after the loop; $unset_frame
  // adds 100000 * 2f (f = 2.5) and 10^6 times the six counters' sum (210).
  const Case cases[] = {
      {0, 0, 12090}, {0, 1, 12597}, {0, 2, 12507}, {0, 3, 12597},
      {1, 0, 210512090}, {1, 1, 210512597}, {1, 2, 210512507},
  };
  for (const Case& k : cases) {
    const std::vector<Value> args{Value::i32(k.which), Value::i32(k.c)};
    EXPECT_EQ(i32_of(both.translated->call("unset", args)), k.expect) << k.which << " " << k.c;
    EXPECT_EQ(i32_of(both.interpreted->call("unset", args)), k.expect) << k.which << " " << k.c;
  }
}

// Recursion without end stops at the call depth limit or, with a small
// value stack, at its end: at the same depth in both tiers, with the same
// error.
TEST(Tiers, RecursionStopsAtTheSameDepthInBothTiers) {
  struct Case {
    InstanceOptions options;
    int32_t least, most;  // where it may stop
  };
  const Case cases[] = {
      {{.max_call_depth = 1000}, 998, 1000},
      // Each frame takes its 17 local slots and a few more.
      {{.max_call_depth = 1'000'000, .max_stack_slots = 4096}, 4096 / 24, 4096 / 17},
  };
  for (const Case& c : cases) {
    BothTiers both(c.options);
    int32_t reached[2] = {};
    for (int t = 0; t < 2; ++t) {
      Instance& inst = t ? *both.interpreted : *both.translated;
      auto r = inst.call("deeper", {Value::i32(1)});
      ASSERT_FALSE(r.has_value()) << c.options.max_call_depth;
      EXPECT_EQ(r.error().kind, ErrorKind::Exhaustion) << c.options.max_call_depth;
      EXPECT_EQ(r.error().message, "call stack exhausted") << c.options.max_call_depth;
      reached[t] = i32_of(inst.call("load", {Value::i32(16)}));
    }
    EXPECT_EQ(reached[0], reached[1]) << c.options.max_call_depth;
    EXPECT_GE(reached[0], c.least) << c.options.max_call_depth;
    EXPECT_LE(reached[0], c.most) << c.options.max_call_depth;
  }
}

// A call through a table slot of another type traps, also right after a
// call of the right type through that slot.
TEST(Tiers, IndirectCallOfAnotherTypeTrapsAfterOneOfTheRightType) {
  BothTiers both;
  for (Instance* inst : {both.translated.get(), both.interpreted.get()}) {
    EXPECT_EQ(i32_of(inst->call("indirect_wrong_type", {Value::i32(2), Value::i32(5)})), 10);
    auto r = inst->call("indirect_wrong_type", {Value::i32(1), Value::i32(5)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Trap);
    EXPECT_EQ(r.error().message, "indirect call type mismatch");
  }
}

// The last argument of a call, which also comes in a register, reaches the
// callee through each form of call.
TEST(Tiers, LastArgumentsReachCalleesThroughEveryFormOfCall) {
  BothTiers both;
  auto weigh = [](uint32_t a, uint32_t b) { return 27 * a + 13 * b; };
  for (auto [p, q] : {std::pair<int32_t, int32_t>{0, 0}, {1, 2}, {-5, 100}, {1 << 20, -7}}) {
    const uint32_t a = static_cast<uint32_t>(p), b = static_cast<uint32_t>(q);
    const uint32_t expect = weigh(a, 7 * b) + 2 * weigh(a, b) + 3 * weigh(a, b + 5) + 4 * weigh(a, b - 1) +
                            5 * weigh(a, 9) + 6 * weigh(b, a) + 7 * a;
    for (Instance* inst : {both.translated.get(), both.interpreted.get()})
      EXPECT_EQ(static_cast<uint32_t>(i32_of(inst->call("last_argument", {Value::i32(p), Value::i32(q)}))), expect)
          << p << " " << q;
  }
}

TEST(Tiers, CodeIsNeverWritableAndExecutableAtOnce) {
  auto inst = tiers_instance();
  EXPECT_EQ(i32_of(inst->call("down", {Value::i32(3)})), 3);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int lines = 0;
  while (std::getline(maps, line)) {
    ++lines;
    std::string perms = line.substr(line.find(' ') + 1, 4);
    EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace novra::wasm
