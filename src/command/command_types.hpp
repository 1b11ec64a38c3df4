#pragma once
// The command table as the web interface's TypeScript reads it: one module
// with every registered command's argument keys and kinds, how it answers,
// and the types the engine client and the chip SDK are checked against.
// `novra --command-types` prints it; ui/src/engine/commands.gen.ts is its
// checked-in copy, and a test fails when the two differ.
#include <string>

#include "src/command/command_table.hpp"

namespace novra::app {

// Commands in name order, so that the text changes only with the table.
[[nodiscard]] std::string command_types_module(const CommandTable& table);

}  // namespace novra::app
