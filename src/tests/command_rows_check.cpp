/*
 * Looks up the row for each registered command by name and compares the two field by field.
 * Failures are non-fatal, so one run reports the differences of the whole table, each traced to
 * its command.
 */
#include "src/tests/command_rows_check.hpp"

#include <string>

#include <gtest/gtest.h>

#include "src/tests/command_rows.hpp"

namespace novra::app::testing {
namespace {

const CommandRow* row_of(std::string_view name) {
  for (const auto& row : command_rows())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

void expect_table_matches_rows(const CommandTable& table, bool complete) {
  for (const CommandDef* def : table.commands()) {
    SCOPED_TRACE(std::string(def->name));
    const CommandRow* row = row_of(def->name);
    if (!row) {
      ADD_FAILURE() << "not a command of the table";
      continue;
    }
    // The loop below indexes both lists by the row's count, so unequal lengths must stop here.
    if (def->args.size() != row->args.size()) {
      ADD_FAILURE() << "declares " << def->args.size() << " arguments, the row has " << row->args.size();
      continue;
    }
    for (std::size_t i = 0; i < row->args.size(); ++i) {
      EXPECT_EQ(def->args[i].key, row->args[i].key) << "argument " << i;
      EXPECT_EQ(arg_kind_name(def->args[i].kind), arg_kind_name(row->args[i].kind)) << row->args[i].key;
      EXPECT_EQ(def->args[i].optional, row->args[i].optional) << row->args[i].key;
    }
    // A command without state compares as the dash the rows use.
    EXPECT_EQ(def->state ? def->state->name : std::string_view("-"), row->state);
    EXPECT_EQ(runs_name(def->runs), runs_name(row->runs));
    EXPECT_EQ(def->answers, row->answers);
    EXPECT_EQ(def->raw_body, row->raw_body);
    EXPECT_EQ(def->headers, row->headers);
  }
  if (!complete) return;
  for (const auto& row : command_rows()) EXPECT_NE(table.find(row.name), nullptr) << row.name << " is not registered";
  // With every row found above, an equal count leaves no room for extra commands.
  EXPECT_EQ(table.size(), command_rows().size());
}

}  // namespace novra::app::testing
