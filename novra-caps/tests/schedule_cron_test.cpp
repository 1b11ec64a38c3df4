/*
 * Tests the cron dialect in three steps: which texts parse, which moment follows a given one, and
 * whether the results agree with a separate Python implementation. Expressions have six fields
 * starting with seconds, plus an optional year, or are one of five aliases. Starting moments carry
 * milliseconds while results are whole seconds, all in UTC. A nullopt result means that no later
 * moment matches, which the tests write as "none".
 */
#include "novra-caps/schedule/cron_expr.hpp"

#include <cstdio>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/run_process.hpp"

namespace novra::caps::schedule {
namespace {

using namespace std::chrono;
using Millis = sys_time<milliseconds>;

// Builds a UTC moment at millisecond precision, so cases can start just before or just after a
// whole second.
Millis utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

std::string show(std::optional<sys_seconds> t) {
  if (!t) return "none";
  // floor, unlike a truncating cast, also gives the right day before 1970, and it keeps the time
  // of day subtracted below from being negative.
  const sys_days d = floor<days>(*t);
  const year_month_day ymd(d);
  const hh_mm_ss hms(*t - d);
  char buf[64];
  // The casts give each argument exactly the type its conversion names, since the calendar and
  // duration types cannot be passed to a variadic function that expects plain numbers.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return buf;
}

TEST(CronExpr, AcceptsTheDialectAndRefusesTheRest) {
  // Names work in any letter case and in ranges, as in "jan-DEC" and "Sun-SATURDAY". A bare start
  // with a step, such as "5/6", runs to the end of the field: hours 5, 11, 17 and 23.
  const std::vector<std::string> accepted = {
      "@yearly", "@monthly", "@weekly", "@daily", "@hourly",
      "0 */5 * * * *",            // seconds field first
      "0 0 0 1 1 * 2030",         // with a year
      "  0 0 12 * * *  ",         // white space around and between
      "0\t0\t12 *\t* *",
      "1,2,3 0-10/2 5/6 1-31 jan-DEC Sun-SATURDAY",
      "0 0 0 * * tue,tues,TUESDAY,thu,thurs,wed,fri,mon",
      "0 0 0 * february,March,apr,MAY,jun,july,aug,september,oct,nov * *",
      "59 59 23 31 12 7 2100",
      "0 0 0 1 1 * 1970-2100/10",
  };
  // error() may be read here because googletest evaluates the streamed text only when the
  // expectation fails, which means that the parse holds an error.
  for (const std::string& text : accepted) EXPECT_TRUE(CronExpr::parse(text).has_value()) << text << ": " << fmt_cap_error(CronExpr::parse(text).error());

  // Aliases are stricter than fields: "@DAILY" and " @daily" are refused, although field names
  // ignore case and six-field text may have white space around it. Numbers outside a field's
  // range, empty list items and backwards ranges refuse the whole expression instead of being
  // clamped or skipped.
  const std::vector<std::string> refused = {
      "", "   ",
      "*/5 * * * *",              // five fields: no seconds field
      "0 0 0 1 1 * 2030 1",       // eight fields
      "@DAILY", "@Daily", "@annually", "@reboot", "@daily ", " @daily",
      "*/0 * * * * *",            // step of zero
      "60 * * * * *", "* 60 * * * *", "* * 24 * * *",
      "* * * 0 * *", "* * * 32 * *", "* * * * 0 *", "* * * * 13 *",
      "* * * * * 0", "* * * * * 8",   // days of week run 1-7
      "* * * * * * 1969", "* * * * * * 2101",
      "5-1 * * * * *",            // backwards range
      "1,,2 * * * * *", ",1 * * * * *", "1- * * * * *", "-1 * * * * *",
      "a * * * * *", "* * * * * sunny", "* * * * jan1 *", "* * * * * mon-",
      "? * * * * *", "L * * * * *", "1/ * * * * *", "1/x * * * * *", "*/-1 * * * * *",
      "* * * * * jan",             // month names are not days
      "* * * * sun *",             // nor day names months
  };
  for (const std::string& text : refused) EXPECT_FALSE(CronExpr::parse(text).has_value()) << "'" << text << "'";
}

TEST(CronExpr, NextOccurrences) {
  struct Case {
    std::string expr;
    Millis after;
    std::string next;
  };
  const Millis monday = utc(2026, 12, 21, 16, 18, 29, 500);  // a Monday
  const std::vector<Case> cases = {
      {"* * * * * *", monday, "2026-12-21 16:18:30"},
      {"0 */5 * * * *", monday, "2026-12-21 16:20:00"},
      {"0 */5 * * * *", utc(2026, 12, 21, 16, 20), "2026-12-21 16:25:00"},  // strictly after
      {"0 */5 * * * *", utc(2026, 12, 21, 16, 19, 59, 999), "2026-12-21 16:20:00"},
      {"30 * * * * *", utc(2026, 12, 21, 16, 18, 30, 1), "2026-12-21 16:19:30"},
      {"@hourly", monday, "2026-12-21 17:00:00"},
      {"@daily", monday, "2026-12-22 00:00:00"},
      {"@weekly", monday, "2026-12-27 00:00:00"},  // Sunday
      {"@monthly", monday, "2027-01-01 00:00:00"},
      {"@yearly", monday, "2027-01-01 00:00:00"},
      {"@yearly", utc(2027, 1, 1), "2028-01-01 00:00:00"},
      {"0 0 0 1 1 *", utc(2026, 12, 31, 23, 59, 59, 500), "2027-01-01 00:00:00"},
      {"0 0 12 * * mon-fri", utc(2026, 12, 25, 12, 0, 0, 1), "2026-12-28 12:00:00"},  // Friday noon passed
      {"0 0 12 * * 2-6", utc(2026, 12, 26), "2026-12-28 12:00:00"},
      {"0 0 9 * * 1", monday, "2026-12-27 09:00:00"},
      {"0 0 9 * * 7", monday, "2026-12-26 09:00:00"},
      {"0 0 0 29 2 *", monday, "2028-02-29 00:00:00"},
      {"0 0 0 29 feb mon", monday, "2044-02-29 00:00:00"},  // both day fields must match
      {"0 0 0 31 * *", utc(2027, 1, 31, 0, 0, 1), "2027-03-31 00:00:00"},  // February and April skipped
      {"0 0 0 31 4 *", monday, "none"},
      {"0 0 0 30 2 *", monday, "none"},
      {"0 0 0 1 1 * 2025", monday, "none"},
      {"0 0 0 1 1 * 2027,2025", monday, "2027-01-01 00:00:00"},
      {"59 59 23 31 12 * 2100", monday, "2100-12-31 23:59:59"},
      {"59 59 23 31 12 * 2100", utc(2100, 12, 31, 23, 59, 59), "none"},
      {"0 15 10 * * *", utc(2026, 12, 21, 10, 15), "2026-12-22 10:15:00"},
      {"0 0 0 * JUNE *", monday, "2027-06-01 00:00:00"},
      {"10-20/5 * * * * *", utc(2026, 12, 21, 16, 18, 15), "2026-12-21 16:18:20"},
      {"10-20/5 * * * * *", utc(2026, 12, 21, 16, 18, 20), "2026-12-21 16:19:10"},
      {"0 0 */7 * * *", utc(2026, 12, 21, 21, 0, 0), "2026-12-22 00:00:00"},
      {"0 59 23 28-31 2 *", utc(2027, 2, 28, 23, 59), "2028-02-28 23:59:00"},
  };
  for (const Case& c : cases) {
    auto expr = CronExpr::parse(c.expr);
    ASSERT_TRUE(expr) << c.expr;
    // The result is strictly later than the start, at whole seconds: 16:19:59.999 leads to
    // 16:20:00, but 16:20:00 itself leads to 16:25:00.
    auto next = expr->next_after(c.after);
    EXPECT_EQ(show(next), c.next) << c.expr;
    if (next) {
      // The search and the matcher have to agree, so a moment that next_after returns must also
      // satisfy matches.
      EXPECT_TRUE(expr->matches(*next)) << c.expr;
    }
  }
}

// An independent reading of the same dialect in Python, searching day by day
// with the standard library's calendar, as the oracle for many expressions
// and starting moments.
constexpr const char* kOracle = R"PY(
import calendar, datetime, sys
MONTHS = {n: i for i, names in enumerate([(), ('jan','january'), ('feb','february'), ('mar','march'), ('apr','april'),
          ('may',), ('jun','june'), ('jul','july'), ('aug','august'), ('sep','september'), ('oct','october'),
          ('nov','november'), ('dec','december')]) for n in names}
DAYS = {'sun':1,'sunday':1,'mon':2,'monday':2,'tue':3,'tues':3,'tuesday':3,'wed':4,'wednesday':4,'thu':5,
        'thurs':5,'thursday':5,'fri':6,'friday':6,'sat':7,'saturday':7}
ALIASES = {'@yearly':'0 0 0 1 1 *','@monthly':'0 0 0 1 * *','@weekly':'0 0 0 * * 1','@daily':'0 0 0 * * *',
           '@hourly':'0 0 * * * *'}
def value(t, names):
    return names[t.lower()] if t.lower() in names else int(t)
def field(text, lo, hi, names={}):
    out = set()
    for item in text.split(','):
        base, _, step = item.partition('/')
        step = int(step) if step else 1
        if base == '*':
            a, b = lo, hi
        elif '-' in base:
            a, b = (value(p, names) for p in base.split('-'))
        else:
            a = value(base, names)
            b = hi if step != 1 or '/' in item else a
        out.update(range(a, b + 1, step))
    return out
def parse(expr):
    f = ALIASES.get(expr, expr).split()
    r = [field(f[0],0,59), field(f[1],0,59), field(f[2],0,23), field(f[3],1,31), field(f[4],1,12,MONTHS),
         field(f[5],1,7,DAYS)]
    r.append(field(f[6],1970,2100) if len(f) == 7 else None)
    return r
def next_after(expr, ms):
    sec, mi, hr, dom, mon, dow, years = parse(expr)
    start = datetime.datetime(1970,1,1) + datetime.timedelta(seconds=ms // 1000 + 1)
    day = start.date()
    last = 2100 if years is not None else start.year + 400
    while day.year <= last:
        if ((years is None or day.year in years) and day.month in mon and day.day in dom
                and (day.isoweekday() % 7) + 1 in dow):
            for h in sorted(hr):
                for m in sorted(mi):
                    for s in sorted(sec):
                        t = datetime.datetime(day.year, day.month, day.day, h, m, s)
                        if t >= start:
                            return calendar.timegm(t.timetuple())
        day += datetime.timedelta(days=1)
    return None
for line in sys.stdin:
    expr, ms = line.rstrip('\n').split('|')
    r = next_after(expr, int(ms))
    print('none' if r is None else r)
)PY";

// The oracle adds one second to the floored start, which gives the same "strictly after" rule.
// Without a year field it searches 400 years ahead, a full cycle of the Gregorian calendar, so its
// "none" for the 31st of April, June, September or November is a real absence and not a search cut
// short.
TEST(CronExpr, AgreesWithAnIndependentOracle) {
  const std::vector<std::string> exprs = {
      "* * * * * *", "0 */5 * * * *", "15,45 */7 1-5 * * *", "@hourly", "@daily", "@weekly", "@monthly", "@yearly",
      "0 0 12 * * mon-fri", "0 30 6 1,15 * *", "0 0 0 29 2 *", "0 0 0 13 * fri", "0 0 0 29 feb mon",
      "0 0 0 31 * *", "0 0 0 31 4,6,9,11 *", "30 20 4 * jan-mar sat", "0 0 */6 * * 1,7", "5/20 10/25 3/9 * * *",
      "0 0 0 1 1 * 2027-2040/4", "0 0 0 L1 * *" /* refused: checked below */, "0 0 23 24-31 12 5-7 2030",
      "0 0 0 1 1 * 2026",
  };
  // A fixed seed asks the same moments on every run with the same standard library, so a mismatch
  // can be reproduced.
  std::mt19937_64 random(20261221);
  // Both bounds are milliseconds since 1970, because utc returns Millis. The span lies on both
  // sides of 2026 and 2030, so expressions limited to a year can meet starts before and after it.
  const std::int64_t lo = utc(2020, 1, 1).time_since_epoch().count();
  const std::int64_t hi = utc(2032, 12, 31).time_since_epoch().count();
  std::uniform_int_distribution<std::int64_t> moment(lo, hi);

  std::ostringstream input;
  std::vector<std::pair<std::string, Millis>> asked;
  for (const std::string& e : exprs) {
    // Refused expressions must not reach the oracle: its int() would raise on "L1" and end the
    // script before the remaining answers.
    if (!CronExpr::parse(e)) continue;
    for (int i = 0; i < 6; ++i) {
      Millis at{milliseconds(moment(random))};
      // One millisecond before 29 February 2028, so the first candidate second already falls on
      // the leap day.
      if (i == 0) at = utc(2028, 2, 28, 23, 59, 59, 999);  // one leap-day boundary each
      asked.emplace_back(e, at);
      // The bar separates the two parts because expressions contain spaces and commas but no bar;
      // the script splits each line on it.
      input << e << '|' << at.time_since_epoch().count() << '\n';
    }
  }
  ASSERT_FALSE(CronExpr::parse("0 0 0 L1 * *"));
  // Keeps the comparison from passing on too little: 21 expressions parse, giving 126 questions,
  // and the check fails once five of them stop parsing, since 16 times 6 is 96.
  ASSERT_GT(asked.size(), 100u);

  platform::ProcessSpec python;
  // The script travels as an argument so that standard input is free for the questions.
  python.argv = {"python3", "-c", kOracle};
  python.stdin_bytes = input.str();
  auto ran = platform::run_process(python);
  ASSERT_TRUE(ran) << ran.error().text();
  ASSERT_TRUE(ran->succeeded()) << ran->stderr_bytes;

  std::istringstream out(ran->stdout_bytes);
  // Answers have no key and are matched by position, one line per question, so the input lines and
  // asked must be filled in the same order.
  for (const auto& [e, at] : asked) {
    std::string expected;
    ASSERT_TRUE(std::getline(out, expected)) << "oracle stopped at " << e;
    // The dereference needs no check, since only expressions that parsed were added to asked.
    auto next = CronExpr::parse(e)->next_after(at);
    // The question was in milliseconds but both answers are in seconds: next_after yields whole
    // seconds and the oracle uses timegm.
    const std::string got = next ? std::to_string(next->time_since_epoch().count()) : "none";
    EXPECT_EQ(got, expected) << e << " after " << at.time_since_epoch().count() << " ms";
  }
}

}  // namespace
}  // namespace novra::caps::schedule
