#pragma once
// Cron expressions of chip schedules, read against the UTC clock.
//
// Accepted forms: the aliases "@yearly", "@monthly", "@weekly" (Sundays),
// "@daily" and "@hourly", in lower case; or six or seven fields separated by
// white space: seconds (0-59), minutes (0-59), hours (0-23), day of month
// (1-31), month (1-12 or English names, short or full), day of week (1 =
// Sunday to 7 = Saturday, or English names: "sun", "tues", "thurs", ...) and
// optionally the year (1970-2100). Names are read in any letter case.
//
// A field is a comma-separated list of items; an item is "*", a value, or a
// range "a-b", each optionally followed by a step "/n" (n > 0; "a/n" runs
// from a to the field's maximum). A moment matches when every field matches
// it, the day of month and the day of week included.
#include <bitset>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-caps/cap_error.hpp"

namespace novra::caps::schedule {

class CronExpr {
 public:
  static constexpr int kFirstYear = 1970;
  static constexpr int kLastYear = 2100;

  // The failure names what is wrong; callers show chips one fixed text.
  [[nodiscard]] static std::expected<CronExpr, CapError> parse(std::string_view text);

  // The first whole second strictly after `after` that the expression
  // names, or nothing when no such moment comes.
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_time<std::chrono::milliseconds> after) const;

  bool matches(std::chrono::sys_seconds moment) const;

 private:
  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;      // 1-31
  std::bitset<13> months_;    // 1-12
  std::bitset<8> weekdays_;   // 1 (Sunday) - 7
  std::bitset<kLastYear - kFirstYear + 1> years_;
  bool any_year_ = true;      // no year field
};

}  // namespace novra::caps::schedule
