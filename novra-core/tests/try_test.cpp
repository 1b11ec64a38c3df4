/*
 * Exercises TRY, which yields the value of a std::expected or returns its error from the enclosing
 * function. Small helpers put TRY in an initializer, in a bare statement and inside the argument
 * of another TRY, and the tests compare what comes out on success and on failure.
 */
#include "novra-core/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace novra {
namespace {

using Held = std::expected<std::unique_ptr<int>, std::string>;

// A result that lives in the caller's scope; TRY sees only copies of it.
struct Source {
  std::expected<std::string, std::string> held;
  // Returns by value, so whatever TRY moves from is the temporary and held keeps its text.
  std::expected<std::string, std::string> get() const { return held; }
};

std::expected<std::size_t, std::string> length_of(const Source& source) {
  std::string text = TRY(source.get());
  return text.size();
}

Held make_box(bool ok, int value) {
  if (!ok) return std::unexpected("no box");
  return std::make_unique<int>(value);
}

std::expected<int, std::string> unbox(bool ok) {
  // A unique_ptr cannot be copied, so this compiles only if TRY moves the value out.
  std::unique_ptr<int> box = TRY(make_box(ok, 7));
  return *box + 1;
}

std::expected<void, std::string> check(bool ok) {
  if (!ok) return std::unexpected("check failed");
  return {};
}

std::expected<int, std::string> checked_twice(bool first, bool second) {
  // With a void result there is no value to take; the statement only passes the error on.
  TRY(check(first));
  TRY(check(second));
  return 2;
}

std::expected<int, std::string> nested(bool ok) {
  // The inner TRY runs first. With ok true it yields 8, which is boxed and read back; with ok
  // false nested returns "no box" before the outer make_box is called.
  std::unique_ptr<int> box = TRY(make_box(true, TRY(unbox(ok))));
  return *box;
}

TEST(Try, LeavesTheCallersResultUntouchedOnBothPaths) {
  Source good{std::string("abcd")};
  EXPECT_EQ(length_of(good), 4u);
  ASSERT_TRUE(good.held.has_value());
  // A string moved out of held would show up here as changed text.
  EXPECT_EQ(*good.held, "abcd");

  Source bad{std::unexpected(std::string("broken"))};
  auto r = length_of(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "broken");
  ASSERT_FALSE(bad.held.has_value());
  EXPECT_EQ(bad.held.error(), "broken");
}

TEST(Try, TakesMoveOnlyValuesVoidResultsAndNests) {
  EXPECT_EQ(unbox(true), 8);
  EXPECT_EQ(unbox(false), std::unexpected(std::string("no box")));

  EXPECT_EQ(checked_twice(true, true), 2);
  EXPECT_EQ(checked_twice(false, true), std::unexpected(std::string("check failed")));
  EXPECT_EQ(checked_twice(true, false), std::unexpected(std::string("check failed")));

  EXPECT_EQ(nested(true), 8);
  EXPECT_EQ(nested(false), std::unexpected(std::string("no box")));
}

}  // namespace
}  // namespace novra
