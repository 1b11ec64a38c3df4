#pragma once
// Runs a real tool for a test and fails the test when it does not succeed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_process.hpp"

namespace novra::plugins::testing {

inline std::string run_tool(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt) {
  platform::ProcessSpec desc;
  desc.argv = std::move(argv);
  desc.stdin_bytes = std::move(input);
  desc.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(desc);
  EXPECT_TRUE(r.has_value() && r->succeeded()) << desc.argv[0] << ": " << (r ? r->stderr_bytes : r.error().text());
  return r ? r->stdout_bytes : "";
}

}  // namespace novra::plugins::testing
