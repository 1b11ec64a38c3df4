#include <set>
#include <string>

#include <gtest/gtest.h>

#include "src/app_commands.hpp"
#include "src/command_table.hpp"
#include "src/tests/command_rows.hpp"

namespace novra::app {
namespace {

using testing::command_rows;

const testing::CommandRow* row_of(std::string_view name) {
  for (const auto& row : command_rows())
    if (row.name == name) return &row;
  return nullptr;
}

TEST(CommandRows, TheFixtureHoldsTheWholeTable) {
  const auto& rows = command_rows();
  ASSERT_EQ(rows.size(), 184u);
  std::set<std::string_view> names;
  int counts[4] = {0, 0, 0, 0};
  int blocking = 0;
  for (const auto& r : rows) {
    names.insert(r.name);
    ++counts[static_cast<int>(r.runs)];
    if (r.runs == Runs::async_blocking) ++blocking;
  }
  EXPECT_EQ(names.size(), 184u) << "no name twice";
  EXPECT_EQ(counts[static_cast<int>(Runs::inline_)], 7);
  EXPECT_EQ(counts[static_cast<int>(Runs::sync)], 78);
  EXPECT_EQ(counts[static_cast<int>(Runs::async)] + blocking, 99);
  EXPECT_EQ(blocking, 77);
}

// Every command registered by the application library matches its row:
// arguments (keys, kinds, optional) in reading order, state, how it runs.
TEST(CommandRows, RegisteredCommandsMatchTheirRows) {
  AppHandle app;
  CommandTable table(app);
  register_app_commands(table);
  ASSERT_GT(table.size(), 0u);
  for (const CommandDef* def : table.commands()) {
    SCOPED_TRACE(std::string(def->name));
    const testing::CommandRow* row = row_of(def->name);
    ASSERT_NE(row, nullptr) << "not a command of the table";
    ASSERT_EQ(def->args.size(), row->args.size());
    for (std::size_t i = 0; i < row->args.size(); ++i) {
      EXPECT_EQ(def->args[i].key, row->args[i].key) << "argument " << i;
      EXPECT_EQ(arg_kind_name(def->args[i].kind), arg_kind_name(row->args[i].kind)) << row->args[i].key;
      EXPECT_EQ(def->args[i].optional, row->args[i].optional) << row->args[i].key;
    }
    EXPECT_EQ(def->state ? def->state->name : std::string_view("-"), row->state);
    EXPECT_EQ(runs_name(def->runs), runs_name(row->runs));
    EXPECT_EQ(def->answers, row->answers);
    EXPECT_EQ(def->raw_body, row->raw_body);
    EXPECT_EQ(def->headers, row->headers);
  }
}

TEST(CommandRows, TheTableIsComplete) {
  GTEST_SKIP() << "enabled once the last subsystem registers its commands; it then installs the table the way "
                  "start-up does, with every register_<x>_commands";
  AppHandle app;
  CommandTable table(app);
  register_app_commands(table);
  for (const auto& row : command_rows()) EXPECT_NE(table.find(row.name), nullptr) << row.name << " is not registered";
  EXPECT_EQ(table.size(), command_rows().size());
}

}  // namespace
}  // namespace novra::app
