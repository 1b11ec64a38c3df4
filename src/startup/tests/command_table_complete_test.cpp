// The command table that start-up installs, through the one registration,
// against the rows of the interface's wire contract: every row registered,
// nothing registered that is not a row, and each with the row's arguments,
// state and way of running.
#include <gtest/gtest.h>

#include "src/startup/command_registry.hpp"
#include "src/tests/command_rows_check.hpp"

namespace novra::app {
namespace {

TEST(CommandRows, TheTableIsComplete) {
  const startup::StandInCommands commands;
  testing::expect_table_matches_rows(commands.table(), /*complete=*/true);
}

}  // namespace
}  // namespace novra::app
