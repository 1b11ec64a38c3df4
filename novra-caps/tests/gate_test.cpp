/*
 * Runs caps_gate_check over a table of chip and capability pairs, with a stub lookup supplying the
 * grants, and then pins the namespace registry. A nullopt code in a row means the check has to
 * pass; otherwise the code, the message and the retryable flag are compared. Together the rows fix
 * the order of the checks: the namespace first, then whether the chip is installed, then its
 * grants.
 */
#include "novra-caps/gate.hpp"

#include <gtest/gtest.h>

namespace novra::caps {
namespace {

// An empty set and nullopt are different answers: "bare" is installed without grants and gets
// permissionDenied, while "ghost" gets invalidArgument.
ChipGrantsLookup lookup() {
  return [](std::string_view id) -> std::optional<std::set<std::string>> {
    if (id == "chip") return std::set<std::string>{"data:doc", "fs:read:photos", "tools", "knowledge"};
    if (id == "bare") return std::set<std::string>{};
    return std::nullopt;  // not installed, or incompatible
  };
}

TEST(Gate, DecidesInOrder) {
  struct Case {
    const char* chip;
    const char* cap;
    std::optional<core::ApiErrorCode> code;
    const char* message;
  };
  // Grants match as whole strings, so "data:doc" covers neither "data:doc:x" nor "data", and
  // "tools" does not cover "tools:install:x". "nope:x" from the absent "ghost" gives internal,
  // which shows that the namespace is tested before the installation.
  const Case cases[] = {
      {"chip", "data:doc", std::nullopt, ""},
      {"chip", "fs:read:photos", std::nullopt, ""},
      {"chip", "knowledge", std::nullopt, ""},
      {"chip", "data:doc:x", core::ApiErrorCode::permissionDenied, "plugin 'chip' did not declare the 'data:doc:x' capability"},
      {"chip", "data", core::ApiErrorCode::permissionDenied, "plugin 'chip' did not declare the 'data' capability"},
      {"chip", "data:doc ", core::ApiErrorCode::permissionDenied, "plugin 'chip' did not declare the 'data:doc ' capability"},
      {"chip", "tools:install:x", core::ApiErrorCode::permissionDenied,
       "plugin 'chip' did not declare the 'tools:install:x' capability"},
      {"chip", "FS:read:x", core::ApiErrorCode::internal, "host bug: 'FS:read:x' is not a registered capability namespace"},
      {"chip", ":x", core::ApiErrorCode::internal, "host bug: ':x' is not a registered capability namespace"},
      {"ghost", "nope:x", core::ApiErrorCode::internal, "host bug: 'nope:x' is not a registered capability namespace"},
      {"ghost", "data:doc", core::ApiErrorCode::invalidArgument, "plugin 'ghost' is not installed / not compatible"},
      {"bare", "data:doc", core::ApiErrorCode::permissionDenied, "plugin 'bare' did not declare the 'data:doc' capability"},
  };
  for (const Case& c : cases) {
    auto r = caps_gate_check(lookup(), c.chip, c.cap);
    if (!c.code) {
      EXPECT_TRUE(r.has_value()) << c.cap;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.cap;
    EXPECT_EQ(r.error().code, *c.code) << c.cap;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().retryable, false);
  }
}

TEST(Gate, NamespaceVersions) {
  EXPECT_EQ(capability_namespaces().size(), 32u);
  EXPECT_EQ(caps_version("knowledge"), 3u);
  EXPECT_EQ(caps_version("files"), 4u);
  EXPECT_EQ(caps_version("bridge"), 2u);
  // Zero is ambiguous, since registered "llm" and unknown "nope" both return it; registration has
  // to be asked separately.
  EXPECT_EQ(caps_version("llm"), 0u);
  EXPECT_EQ(caps_version("nope"), 0u);
  EXPECT_TRUE(capability_namespace_registered("llm"));  // version 0 still registered
  EXPECT_TRUE(capability_namespace_registered("mcp-export:sync"));
}

}  // namespace
}  // namespace novra::caps
