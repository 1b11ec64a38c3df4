/*
 * Cron text becomes one bitset per field here, and both questions asked of an expression are
 * answered by testing bits. Parsing replaces an alias with its six fields, splits the text at
 * white space and has each field set the bits it names. The match test breaks a moment into
 * calendar parts and looks each one up, while the search for the next moment steps those same
 * parts forward until every lookup succeeds. Both rely on one indexing rule: a bit's index is the
 * value itself, except that years count from kFirstYear. Weekdays are stored as 1 to 7, so
 * chrono's Sunday-is-0 encoding is raised by one before a lookup.
 */
#include "novra-caps/schedule/cron_expr.hpp"
#include "novra-core/try.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace novra::caps::schedule {
namespace {

using std::chrono::sys_seconds;

// A spelling and the field value it stands for. The text has to be lower case, because the
// comparison folds only the user's side.
struct Name {
  std::string_view text;
  int value;
};

constexpr std::array kMonthNames = {
    Name{"jan", 1},      Name{"january", 1}, Name{"feb", 2},       Name{"february", 2}, Name{"mar", 3},
    Name{"march", 3},    Name{"apr", 4},     Name{"april", 4},     Name{"may", 5},      Name{"jun", 6},
    Name{"june", 6},     Name{"jul", 7},     Name{"july", 7},      Name{"aug", 8},      Name{"august", 8},
    Name{"sep", 9},      Name{"september", 9}, Name{"oct", 10},    Name{"october", 10}, Name{"nov", 11},
    Name{"november", 11}, Name{"dec", 12},   Name{"december", 12},
};

constexpr std::array kDayNames = {
    Name{"sun", 1},    Name{"sunday", 1},   Name{"mon", 2},      Name{"monday", 2},   Name{"tue", 3},
    Name{"tues", 3},   Name{"tuesday", 3},  Name{"wed", 4},      Name{"wednesday", 4}, Name{"thu", 5},
    Name{"thurs", 5},  Name{"thursday", 5}, Name{"fri", 6},      Name{"friday", 6},   Name{"sat", 7},
    Name{"saturday", 7},
};

// The inclusive bounds of a field, which are also the range that "*" covers. `names` only views a
// table, so the table must outlive the rule; with an empty span the field takes numbers alone.
struct FieldRule {
  std::string_view label;
  int min;
  int max;
  std::span<const Name> names;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of white space count as one separator. The pieces are views into `text` and are valid only
// as long as its characters are; blank text gives an empty list, which parse() then refuses by its
// field count.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // After trailing white space nothing is left to take, and this test keeps an empty last field
    // out of the count.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Unlike split_fields, this keeps empty pieces: "1,,2" gives "1", "" and "2", and empty text gives
// one empty piece. parse_field depends on that to notice a stray comma.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Only `a` is folded, and only its ASCII letters, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The whole text must be consumed, so "5x" fails although from_chars reads the 5. A number too
// large for int is refused with the same message. A minus sign is accepted here, which leaves
// range checks to the callers.
std::expected<int, CapError> parse_number(std::string_view text, std::string_view label) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(CapError::invalid(fmt::format("{}: '{}' is not a number", label, text)));
  return value;
}

// Names are tried before numbers and return without a range check, so every value in a name table
// has to lie within the rule's bounds.
std::expected<int, CapError> parse_value(std::string_view text, const FieldRule& rule) {
  for (const Name& n : rule.names)
    if (equals_ignoring_case(text, n.text)) return n.value;
  auto value = parse_number(text, rule.label);
  if (!value) return value;
  if (*value < rule.min || *value > rule.max)
    return std::unexpected(CapError::invalid(fmt::format("{}: {} is outside {}-{}", rule.label, *value, rule.min, rule.max)));
  return *value;
}

// Sets the bits `field` names, indexed by value minus `offset`.
template <std::size_t N>
std::expected<std::bitset<N>, CapError> parse_field(std::string_view field, const FieldRule& rule, int offset = 0) {
  // Items only ever add bits, so duplicates and overlaps such as "1-5,3" do no harm. N must be
  // greater than rule.max - offset, or set() would throw: day 31 needs 32 bits, and the years
  // 1970-2100 need 131.
  std::bitset<N> bits;
  for (std::string_view item : split(field, ',')) {
    if (item.empty()) return std::unexpected(CapError::invalid(fmt::format("{}: empty list item", rule.label)));
    std::string_view base = item;
    int step = 1;
    bool stepped = false;
    if (std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      // Only the first slash divides the item. In "1/2/3" the step text is "2/3", which
      // parse_number refuses.
      base = item.substr(0, slash);
      auto n = TRY(parse_number(item.substr(slash + 1), rule.label));
      if (n <= 0) return std::unexpected(CapError::invalid(fmt::format("{}: step must be above zero", rule.label)));
      step = n;
      stepped = true;
    }
    int first = rule.min;
    int last = rule.max;
    if (base != "*") {
      // Without a dash, substr(0, npos) is the whole base. A leading dash, as in "-5", leaves an
      // empty first value, which fails as not a number.
      std::size_t dash = base.find('-');
      auto a = TRY(parse_value(base.substr(0, dash), rule));
      first = a;
      if (dash != std::string_view::npos) {
        auto b = TRY(parse_value(base.substr(dash + 1), rule));
        // Ranges do not wrap around: "fri-mon" is 6 to 2 and is refused.
        if (b < first) return std::unexpected(CapError::invalid(fmt::format("{}: range {} runs backwards", rule.label, base)));
        last = b;
      } else if (!stepped) {
        // A plain value is a range of one. With a step the field's maximum stays as the end, so
        // "10/20" in the minutes sets 10, 30 and 50.
        last = first;
      }
    }
    for (int v = first; v <= last; v += step) bits.set(static_cast<std::size_t>(v - offset));
  }
  return bits;
}

unsigned days_in_month(int year, int month) {
  using namespace std::chrono;
  return static_cast<unsigned>(year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day());
}

}  // namespace

std::expected<CronExpr, CapError> CronExpr::parse(std::string_view text) {
  // The expansions use this parser's own numbering, in which day of week 1 is Sunday.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
      {"@yearly", "0 0 0 1 1 *"},
      {"@monthly", "0 0 0 1 * *"},
      {"@weekly", "0 0 0 * * 1"},
      {"@daily", "0 0 0 * * *"},
      {"@hourly", "0 0 * * * *"},
  }};
  // Aliases must match exactly, letter case included. No expansion begins with "@", so the
  // recursive call goes straight on to the fields and cannot recurse again.
  for (const auto& [alias, fields] : kAliases)
    if (text == alias) return parse(fields);
  if (text.starts_with('@')) return std::unexpected(CapError::invalid(fmt::format("unknown alias '{}'", text)));

  const std::vector<std::string_view> fields = split_fields(text);
  if (fields.size() != 6 && fields.size() != 7)
    return std::unexpected(CapError::invalid(fmt::format("expected 6 or 7 fields, found {}", fields.size())));

  CronExpr e;
  // Fields are read in order and the first bad one ends the parse with its own label in the error.
  // Each bitset is one larger than the highest value, so values index it directly; bit 0 stays
  // unset where a field starts at 1.
  auto seconds = TRY(parse_field<60>(fields[0], {"seconds", 0, 59, {}}));
  auto minutes = TRY(parse_field<60>(fields[1], {"minutes", 0, 59, {}}));
  auto hours = TRY(parse_field<24>(fields[2], {"hours", 0, 23, {}}));
  auto dom = TRY(parse_field<32>(fields[3], {"day of month", 1, 31, {}}));
  auto months = TRY(parse_field<13>(fields[4], {"month", 1, 12, kMonthNames}));
  auto dow = TRY(parse_field<8>(fields[5], {"day of week", 1, 7, kDayNames}));
  e.seconds_ = seconds;
  e.minutes_ = minutes;
  e.hours_ = hours;
  e.days_ = dom;
  e.months_ = months;
  e.weekdays_ = dow;
  if (fields.size() == 7) {
    // The offset maps 1970 to bit 0 and 2100 to bit 130. Even "*" as the year clears any_year_, so
    // it confines the expression to those years, while leaving the field out sets no such limit.
    auto years = TRY(parse_field<kLastYear - kFirstYear + 1>(fields[6], {"year", kFirstYear, kLastYear, {}}, kFirstYear));
    e.years_ = years;
    e.any_year_ = false;
  }
  return e;
}

bool CronExpr::matches(sys_seconds moment) const {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one second
  // before the epoch is 23:59:59 on 1969-12-31.
  const sys_days date = floor<days>(moment);
  const year_month_day ymd(date);
  const hh_mm_ss time(moment - date);
  const int year = static_cast<int>(ymd.year());
  // The bounds are tested before the lookup because a bitset's operator[] does not check its
  // index.
  if (!any_year_ && (year < kFirstYear || year > kLastYear || !years_[static_cast<std::size_t>(year - kFirstYear)]))
    return false;
  return months_[static_cast<unsigned>(ymd.month())] && days_[static_cast<unsigned>(ymd.day())] &&
         weekdays_[weekday(date).c_encoding() + 1] && hours_[static_cast<std::size_t>(time.hours().count())] &&
         minutes_[static_cast<std::size_t>(time.minutes().count())] &&
         seconds_[static_cast<std::size_t>(time.seconds().count())];
}

// Tests the fields from year down to second. The first that fails is raised by one, everything
// smaller goes back to its lowest value, and the tests start again. For "0 0 12 * * *" asked at
// 12:00:00, the search starts at 12:00:01, runs through the seconds, minutes and hours left in the
// day, and stops at 12:00:00 on the next.
std::optional<sys_seconds> CronExpr::next_after(std::chrono::sys_time<std::chrono::milliseconds> after) const {
  using namespace std::chrono;
  // Rounding down and adding a second makes the result strictly later: 10:00:00.000 and
  // 10:00:00.999 both start the search at 10:00:01.
  const sys_seconds start = floor<seconds>(after) + seconds(1);
  const sys_days start_day = floor<days>(start);
  const year_month_day start_ymd(start_day);
  const hh_mm_ss start_time(start - start_day);

  int y = static_cast<int>(start_ymd.year());
  int mo = static_cast<int>(static_cast<unsigned>(start_ymd.month()));
  int d = static_cast<int>(static_cast<unsigned>(start_ymd.day()));
  int h = static_cast<int>(start_time.hours().count());
  int mi = static_cast<int>(start_time.minutes().count());
  int s = static_cast<int>(start_time.seconds().count());
  // The calendar repeats every 400 years: what does not come by then never does.
  const int last_year = any_year_ ? y + 400 : kLastYear;

  for (;;) {
    // Carry overflowing fields into the next larger one.
    if (s > 59) s = 0, ++mi;
    // Going from small to large lets one carry pass through all fields at once: second 60 at 23:59
    // on December 31 becomes midnight on January 1 of the next year.
    if (mi > 59) mi = 0, ++h;
    if (h > 23) h = 0, ++d;
    if (d > static_cast<int>(days_in_month(y, mo))) d = 1, ++mo;
    if (mo > 12) mo = 1, ++y;
    // This is the way out for dates that never come, such as February 30. With a year field it
    // also keeps the year lookup below within its bitset.
    if (y > last_year) return std::nullopt;

    if (!any_year_ && (y < kFirstYear || !years_[static_cast<std::size_t>(y - kFirstYear)])) {
      // The smaller fields must be reset with every step, or matching moments early in the new
      // year would be passed over.
      ++y, mo = 1, d = 1, h = 0, mi = 0, s = 0;
      continue;
    }
    if (!months_[static_cast<std::size_t>(mo)]) {
      ++mo, d = 1, h = 0, mi = 0, s = 0;
      continue;
    }
    const sys_days date = sys_days(year_month_day(year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))));
    if (!days_[static_cast<std::size_t>(d)] || !weekdays_[weekday(date).c_encoding() + 1]) {
      ++d, h = 0, mi = 0, s = 0;
      continue;
    }
    if (!hours_[static_cast<std::size_t>(h)]) {
      ++h, mi = 0, s = 0;
      continue;
    }
    if (!minutes_[static_cast<std::size_t>(mi)]) {
      ++mi, s = 0;
      continue;
    }
    if (!seconds_[static_cast<std::size_t>(s)]) {
      ++s;
      continue;
    }
    return date + hours(h) + minutes(mi) + seconds(s);
  }
}

}  // namespace novra::caps::schedule
