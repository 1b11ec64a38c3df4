/*
 * Checks the fixture rows on their own, then the application's registered commands against them,
 * and last the checker itself with definitions that are wrong on purpose. The first test pins the
 * totals, so a command added to the rows must change the numbers here too.
 */
#include <set>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "src/command/app_commands.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows.hpp"
#include "src/tests/command_rows_check.hpp"

namespace novra::app {
namespace {

using testing::command_rows;

TEST(CommandRows, TheFixtureHoldsTheWholeTable) {
  const auto& rows = command_rows();
  // 185 commands, the two of the host-key confirmation
  // (server_deploy_host_key, server_deploy_trust_host) and the start's
  // errors (get_startup_errors).
  ASSERT_EQ(rows.size(), 188u);
  std::set<std::string_view> names;
  // Indexed by the value of Runs, so the enumerators must stay within 0 to 3. The totals agree: 8
  // + 78 + 102 = 188, and 102 less 78 blocking leaves 24 plain async.
  int counts[4] = {0, 0, 0, 0};
  int blocking = 0;
  for (const auto& r : rows) {
    names.insert(r.name);
    ++counts[static_cast<int>(r.runs)];
    if (r.runs == Runs::async_blocking) ++blocking;
  }
  EXPECT_EQ(names.size(), 188u) << "no name twice";
  EXPECT_EQ(counts[static_cast<int>(Runs::inline_)], 8);
  EXPECT_EQ(counts[static_cast<int>(Runs::sync)], 78);
  EXPECT_EQ(counts[static_cast<int>(Runs::async)] + blocking, 102);
  // The two back-end calls wait in their chip's line, not on the pool.
  EXPECT_EQ(blocking, 78);
}

// Every command registered by the application library matches its row.
TEST(CommandRows, RegisteredCommandsMatchTheirRows) {
  AppHandle app;
  CommandTable table(app);
  register_app_commands(table);
  // An empty table would pass the check without comparing anything.
  ASSERT_GT(table.size(), 0u);
  testing::expect_table_matches_rows(table);
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure holding the given text, so each definition may
// stray in one point and gets a table of its own. Two of the texts are source expressions quoted
// by the checker's EXPECT_EQ; renaming them there breaks this test.
TEST(CommandRows, TheCheckCatchesADefinitionThatStrays) {
  AppHandle app;
  auto body = [](CommandCall&) -> CommandResult { return Reply::null(); };
  {
    CommandTable table(app);
    table.add(CommandDef{.name = "get_setting", .runs = Runs::sync, .body = body});
    EXPECT_NONFATAL_FAILURE(testing::expect_table_matches_rows(table), "not a command of the table");
  }
  {
    CommandTable table(app);
    table.add(CommandDef{.name = "get_settings", .state = StateSpec{"AppState"}, .runs = Runs::async, .body = body});
    EXPECT_NONFATAL_FAILURE(testing::expect_table_matches_rows(table), "runs_name(row->runs)");
  }
  {
    CommandTable table(app);
    table.add(CommandDef{.name = "open_path", .args = {{"path", ArgKind::text, true}}, .runs = Runs::async, .body = body});
    EXPECT_NONFATAL_FAILURE(testing::expect_table_matches_rows(table), "row->args[i].optional");
  }
}

}  // namespace
}  // namespace novra::app
