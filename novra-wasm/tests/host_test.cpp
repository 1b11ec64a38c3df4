// Host functions: results, access to the caller's memory, failures that end
// the whole call, and nested calls into another instance on the same thread.
#include <gtest/gtest.h>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace novra::wasm {
namespace {

using HostResult = std::expected<void, Error>;

// Links the guest "host" to three host functions and keeps a second, independent instance for them
// to call into. The functions capture the fixture, so they may only run while it lives.
struct HostFixture : ::testing::Test {
  std::shared_ptr<Instance> other;  // called from inside a host function
  std::shared_ptr<Instance> self;
  int fail_calls = 0;

  void SetUp() override {
    other = *instantiate(testing::guest_module("limits"), Imports{});
    Imports im;
    im.add_function("host", "add", {{ValType::I32, ValType::I32}, {ValType::I32}},
                    [this](HostCall&, std::span<const Value> a, std::span<Value> r) -> HostResult {
                      // Nested: run the other instance on this same thread.
                      auto depth = other->call("recurse", {Value::i32(a[0].as_i32())});
                      // A failure of the inner instance becomes this function's own HostError,
                      // with the inner text kept behind a prefix.
                      if (!depth) return std::unexpected(Error{ErrorKind::HostError, "nested call failed: " + depth.error().message});
                      // The first operand goes through the other instance, which is expected to
                      // return it unchanged: 40 comes back as 40, and 40 + 2 gives 42.
                      r[0] = Value::i32((*depth)[0].as_i32() + a[1].as_i32());
                      return {};
                    });
    im.add_function("host", "fail", {{}, {}}, [this](HostCall&, std::span<const Value>, std::span<Value>) -> HostResult {
      // Counted so that a test can tell that the host function was really reached, and how often.
      ++fail_calls;
      return std::unexpected(Error{ErrorKind::HostError, "the host refused"});
    });
    im.add_function("host", "peek", {{ValType::I32}, {ValType::I32}},
                    [](HostCall& call, std::span<const Value> a, std::span<Value> r) -> HostResult {
                      uint8_t b = 0;
                      // The pointer is tested before it is used. The cast turns a negative i32
                      // into a high unsigned address, which the bounds check of the read then has
                      // to judge.
                      if (!call.memory || !call.memory->read(static_cast<uint32_t>(a[0].as_i32()), &b, 1))
                        return std::unexpected(Error{ErrorKind::HostError, "peek out of bounds"});
                      r[0] = Value::i32(b);
                      return {};
                    });
    auto inst = instantiate(testing::guest_module("host"), im);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use self
    // without checking it.
    ASSERT_TRUE(inst.has_value()) << inst.error().message;
    self = *inst;
  }
};

TEST_F(HostFixture, HostFunctionResultsAndNestedCalls) {
  auto r = self->call("sum", {Value::i32(40), Value::i32(2)});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)[0].as_i32(), 42);
  // Through a function that only passes its parameters on to the import.
  auto three = self->call("sum_of_three", {Value::i32(40), Value::i32(2), Value::i32(-5)});
  ASSERT_TRUE(three.has_value()) << three.error().message;
  // 40 + 2 - 5 = 37.
  EXPECT_EQ((*three)[0].as_i32(), 37);
}

TEST_F(HostFixture, HostFunctionReadsTheCallersMemory) {
  auto r = self->call("peek", {Value::i32(16)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 'h');
  // 65536 is the first address after one 64 KiB page.
  auto oob = self->call("peek", {Value::i32(65536)});
  ASSERT_FALSE(oob.has_value());
  EXPECT_EQ(oob.error().kind, ErrorKind::HostError);
  EXPECT_EQ(oob.error().message, "peek out of bounds");
}

TEST_F(HostFixture, HostFailureEndsTheWholeCallWithItsText) {
  for (const char* fn : {"fails", "deep_then_fail"}) {
    std::vector<Value> args;
    // Only this export takes a parameter, and a wrong number of arguments would be refused before
    // the guest runs.
    if (std::string(fn) == "deep_then_fail") args.push_back(Value::i32(500));
    auto r = self->call(fn, args);
    ASSERT_FALSE(r.has_value()) << fn;
    EXPECT_EQ(r.error().kind, ErrorKind::HostError);
    EXPECT_EQ(r.error().message, "the host refused");
  }
  // One host call for each of the two exports: the failure ended the call and nothing was tried
  // again.
  EXPECT_EQ(fail_calls, 2);
}

TEST(Host, ReenteringARunningInstanceIsRefused) {
  std::shared_ptr<Instance> inst;
  Imports im;
  im.add_function("host", "add", {{ValType::I32, ValType::I32}, {ValType::I32}},
                  [&](HostCall&, std::span<const Value>, std::span<Value>) -> HostResult {
                    // inst is captured by reference because it is still empty when the lambda is
                    // made. It is assigned before the first call, so by now it is the running
                    // instance itself.
                    auto r = inst->call("peek", {Value::i32(0)});
                    // A text of its own makes the message check below fail if the inner call ever
                    // gets through.
                    if (r) return std::unexpected(Error{ErrorKind::HostError, "re-entry was allowed"});
                    return std::unexpected(r.error());
                  });
  // The guest imports this function too, so it needs a stub even though no call here depends on
  // it; an import left out makes the module unlinkable.
  im.add_function("host", "fail", {{}, {}}, [](HostCall&, std::span<const Value>, std::span<Value>) -> HostResult { return {}; });
  im.add_function("host", "peek", {{ValType::I32}, {ValType::I32}},
                  [](HostCall&, std::span<const Value>, std::span<Value> r) -> HostResult {
                    r[0] = Value::i32(0);
                    return {};
                  });
  inst = *instantiate(testing::guest_module("host"), im);
  auto r = inst->call("sum", {Value::i32(1), Value::i32(2)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::HostError);  // the host's error, whatever its kind, ends the call as its own
  EXPECT_EQ(r.error().message, "instance is already running a call");
  // Afterwards the instance takes calls again.
  EXPECT_TRUE(inst->call("peek", {Value::i32(0)}).has_value());
  // Releases this reference to the instance while im still exists. Left to scope exit, im would be
  // destroyed first, as locals go in reverse order of declaration.
  inst.reset();
}

TEST(Host, MissingOrMistypedImportsAreUnlinkable) {
  Module m = testing::guest_module("host");
  auto none = instantiate(m, Imports{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ErrorKind::Unlinkable);
  // No import is provided at all, and the message names host.add as the first one missing.
  EXPECT_EQ(none.error().message, "unknown import host.add");

  Imports wrong;
  wrong.add_function("host", "add", {{ValType::I64}, {}}, [](HostCall&, std::span<const Value>, std::span<Value>) -> HostResult { return {}; });
  auto mistyped = instantiate(m, wrong);
  ASSERT_FALSE(mistyped.has_value());
  // The other imports are absent here as well, but host.add is checked first, so its wrong type is
  // what gets reported.
  EXPECT_EQ(mistyped.error().message, "incompatible import type for host.add");
}

TEST(Host, CallArgumentsAreChecked) {
  auto inst = *instantiate(testing::guest_module("limits"), Imports{});
  // An unknown export is an error of the caller, reported as Usage and not as a trap.
  EXPECT_EQ(inst->call("nope", {}).error().kind, ErrorKind::Usage);
  EXPECT_EQ(inst->call("div", {Value::i32(1)}).error().message, "expected 2 arguments, got 1");
  // Arguments are numbered from 0 in the message, so "argument 1" is the second one, the i64.
  EXPECT_EQ(inst->call("div", {Value::i32(1), Value::i64(2)}).error().message, "argument 1 must be i32, got i64");
}

}  // namespace
}  // namespace novra::wasm
