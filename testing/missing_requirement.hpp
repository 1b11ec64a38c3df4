#pragma once
// What a test does when something it needs is not on this machine (root, a
// TUN device, a network namespace, a peer program): on a plain clone it is
// skipped with one line saying what is missing; under CI=true, where the
// machine is set up to have everything, it fails instead of passing unseen.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace novra::testing {

// True when the CI environment variable is "true".
[[nodiscard]] bool running_under_ci();

}  // namespace novra::testing

// Skips the current test (fails it under CI=true) when `why_missing`, an
// std::optional<std::string>, holds a reason. Use in the test body or in
// SetUp(), like GTEST_SKIP().
#define NOVRA_REQUIRE_OR_SKIP(why_missing)                                   \
  do {                                                                       \
    if (const std::optional<std::string> novra_missing_ = (why_missing)) {   \
      if (::novra::testing::running_under_ci())                              \
        FAIL() << "missing under CI=true: " << *novra_missing_;              \
      GTEST_SKIP() << *novra_missing_;                                       \
    }                                                                        \
  } while (false)
