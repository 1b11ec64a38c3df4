/*
 * Compares each registered chip command with its row in the expected table: arguments, state, run
 * mode and answer.
 */
#include <gtest/gtest.h>

#include "src/command/command_table.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/tests/command_rows.hpp"

namespace novra::app::plugins {
namespace {

// Each chip command is registered the way the web interface's table says.
TEST(ChipCommandRows, EveryChipCommandMatchesItsRow) {
  AppHandle app;
  CommandTable table(app);
  register_plugin_commands(table);
  // The loop only visits registered commands, so this count is what catches one that went missing.
  EXPECT_EQ(table.size(), 20u);
  for (const CommandDef* def : table.commands()) {
    SCOPED_TRACE(std::string(def->name));
    const app::testing::CommandRow* row = nullptr;
    for (const auto& r : app::testing::command_rows())
      if (r.name == def->name) row = &r;
    ASSERT_NE(row, nullptr);
    // Stops here on a mismatch, because the loop below indexes both lists by the row's length.
    ASSERT_EQ(def->args.size(), row->args.size());
    for (std::size_t i = 0; i < row->args.size(); ++i) {
      EXPECT_EQ(def->args[i].key, row->args[i].key);
      EXPECT_EQ(arg_kind_name(def->args[i].kind), arg_kind_name(row->args[i].kind));
      EXPECT_EQ(def->args[i].optional, row->args[i].optional);
    }
    // A command without state is written "-" in its row.
    EXPECT_EQ(def->state ? def->state->name : std::string_view("-"), row->state);
    EXPECT_EQ(runs_name(def->runs), runs_name(row->runs));
    EXPECT_EQ(def->answers, row->answers);
  }
}

}  // namespace
}  // namespace novra::app::plugins
