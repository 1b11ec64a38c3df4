/*
 * Feeds literal argument lists to the two functions that read the wipe command line. The first
 * test fixes when the mode is selected, the second compares whole WipeArgs values row by row. The
 * rows cover number limits, repeated options and options that lack a value.
 */
#include "src/startup/wipe_args.hpp"

#include <gtest/gtest.h>

namespace novra::app::startup {
namespace {

using Args = std::vector<std::string>;

TEST(WipeArgs, ModeNeedsTheFlagAfterTheProgram) {
  EXPECT_TRUE(wipe_mode_selected({"novra", "--wipe-local-data"}));
  EXPECT_TRUE(wipe_mode_selected({"novra", "--after-pid", "4", "--wipe-local-data"}));
  // The scan starts at index 1, so a flag standing in the program's own place does not count.
  EXPECT_FALSE(wipe_mode_selected({"--wipe-local-data"}));
  EXPECT_FALSE(wipe_mode_selected({"--wipe-local-data", "x"}));
  // The match is on the whole argument and is case-sensitive, so neither a "=1" suffix nor
  // capitals select the mode.
  EXPECT_FALSE(wipe_mode_selected({"novra", "--wipe-local-data=1"}));
  EXPECT_FALSE(wipe_mode_selected({"novra", "--WIPE-LOCAL-DATA"}));
  EXPECT_FALSE(wipe_mode_selected({}));
}

// A bad or missing value clears what an earlier option set: "5" followed by "x" leaves no process
// id, while "x" followed by "5" gives 5. An option name is also taken as a value, so
// "--wipe-report --after-pid 3" yields the path "--after-pid" and the 3 is skipped.
TEST(WipeArgs, ReadLeftToRight) {
  struct Case {
    Args args;
    // The report path comes first and the process id second; {} expects both to be unset.
    WipeArgs want;
  } cases[] = {
      {{"novra", "--wipe-local-data"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "+42"}, {std::nullopt, 42}},
      {{"novra", "--wipe-local-data", "--after-pid", "007"}, {std::nullopt, 7}},
      {{"novra", "--wipe-local-data", "--after-pid", "4294967295"}, {std::nullopt, 4294967295u}},
      {{"novra", "--wipe-local-data", "--after-pid", "-1"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "4294967296"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", ""}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "+"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "12a"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", " 12"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "99999999999999999999999"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "5", "--after-pid", "x"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "x", "--after-pid", "5"}, {std::nullopt, 5}},
      {{"novra", "--wipe-local-data", "--after-pid"}, {}},
      {{"novra", "--after-pid", "5", "--wipe-local-data", "--after-pid"}, {}},
      {{"novra", "--wipe-local-data", "--after-pid", "--wipe-report", "r.txt"}, {}},
      {{"novra", "--wipe-local-data", "--wipe-report", "a.txt", "--wipe-report", "b.txt"}, {"b.txt", std::nullopt}},
      {{"novra", "--wipe-local-data", "--wipe-report", "a.txt", "--wipe-report"}, {}},
      {{"novra", "--wipe-local-data", "--wipe-report", "--after-pid", "3"}, {"--after-pid", std::nullopt}},
      {{"novra", "--wipe-report", "--wipe-local-data"}, {"--wipe-local-data", std::nullopt}},
      {{"novra", "--wipe-local-data", "junk", "--after-pid", "9", "--wipe-report", "r"}, {"r", 9}},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make empty arguments and leading spaces visible in a failure message, for example
    // "[ 12]".
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(parse_wipe_args(c.args), c.want) << shown;
  }
}

}  // namespace
}  // namespace novra::app::startup
