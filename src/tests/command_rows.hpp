#pragma once
// The full command table as the web interface knows it (command_rows.cpp).
#include <string_view>
#include <vector>

#include "src/command/command_def.hpp"

namespace novra::app::testing {

struct RowArg {
  std::string_view key;
  ArgKind kind;
  bool optional;
};

struct CommandRow {
  std::string_view name;
  std::vector<RowArg> args;
  std::string_view state;  // "-" for none
  Runs runs;
  Answers answers;
  bool raw_body;
  std::vector<std::string_view> headers;
};

const std::vector<CommandRow>& command_rows();

}  // namespace novra::app::testing
