#pragma once
// Checks a command table against the rows of the full table, with GoogleTest
// failures naming the command: every registered command must be a row and
// match it (argument keys, kinds and optionality in reading order, state,
// how it runs, how it answers, raw body and headers). Subsystem tests call it
// on a table holding their own registrations; `complete` also asks that
// every row is registered.
#include "src/command/command_table.hpp"

namespace novra::app::testing {

void expect_table_matches_rows(const CommandTable& table, bool complete = false);

}  // namespace novra::app::testing
