// Sequences the compiler folds into one instruction compute what the
// unfolded instructions would.
#include <gtest/gtest.h>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

struct Fused : ::testing::Test {
  std::shared_ptr<Instance> inst = *instantiate(testing::guest_module("fused"), Imports{});

  int32_t call(const char* fn, std::initializer_list<Value> args) {
    auto r = inst->call(fn, args);
    EXPECT_TRUE(r.has_value()) << fn << ": " << (r ? "" : r.error().message);
    return r ? (*r)[0].as_i32() : 0;
  }
};

TEST_F(Fused, LocalPlusConstantAddressWrapsBeforeTheOffset) {
  // 0xFFFFFFF0 + 0x20 wraps to 0x10; offset 4 reads bytes 20..23.
  EXPECT_EQ(call("load_wrapped", {Value::i32(static_cast<int32_t>(0xFFFFFFF0u))}), 0x08070605);
  EXPECT_EQ(call("load_wrapped", {Value::i32(-20)}), 0x04030201);
  auto oob = inst->call("load_wrapped", {Value::i32(65536 - 0x20 - 3)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().message, "out of bounds memory access");
}

TEST_F(Fused, WritesToLocalsAndCombinedOperations) {
  struct Case {
    int32_t a, b;
  };
  for (Case c : {Case{3, 4}, Case{-7, 100}, Case{INT32_MAX, 1}, Case{0, 0}}) {
    uint32_t a = static_cast<uint32_t>(c.a), b = static_cast<uint32_t>(c.b);
    uint32_t t = a + b, u = a << 3;
    uint32_t want = (t + ((u << 5) | (u >> 27))) ^ (b - 1);
    EXPECT_EQ(static_cast<uint32_t>(call("mix", {Value::i32(c.a), Value::i32(c.b)})), want) << c.a << "," << c.b;
  }
}

TEST_F(Fused, CountedLoopsAndBranchesOnLocals) {
  EXPECT_EQ(call("count", {Value::i32(10)}), 45);
  EXPECT_EQ(call("count", {Value::i32(5000)}), 999 * 1000 / 2);
  EXPECT_EQ(call("count", {Value::i32(-1)}), 0);
  EXPECT_EQ(call("choose", {Value::i32(0)}), 10);
  EXPECT_EQ(call("choose", {Value::i32(5)}), 20);
  EXPECT_EQ(call("label_between", {Value::i32(1)}), 101);
  EXPECT_EQ(call("label_between", {Value::i32(0)}), 8);
}

}  // namespace
}  // namespace novra::wasm
