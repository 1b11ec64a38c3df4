/*
 * Converts between Unix milliseconds, DateTime instants, calendar fields and RFC 3339 text.
 * Calendar work rests on days_from_civil and its inverse civil_from_days, with floor_div keeping
 * instants before 1970 on the right day. Formatting clears the offset and goes through
 * datetime_civil, while parsing reads the text left to right, checks the fields and then subtracts
 * the offset. The parser and datetime_from_unix_ms both keep to kMinSeconds..kMaxSeconds and
 * return values with offset zero.
 */
#include "novra-core/timefmt.hpp"
#include "novra-core/try.hpp"

#include <chrono>

#include <fmt/format.h>

namespace novra::core {
namespace {
constexpr std::int64_t kMinSeconds = -377705116800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;   // 9999-12-31T23:59:59Z

// Integer division in C++ truncates toward zero, which would put instants before 1970 in the wrong
// second or day. Here floor_div(-1, 1000) is -1, leaving a remainder of 999, never a negative one,
// for positive `b`.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day is the last day of its year.
  y -= m <= 2;
  // The calendar repeats every 400 years, or 146097 days. The floor keeps `yoe` in 0..399 for
  // negative years too.
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. (153 * month + 2) / 5 is the number of days
  // before that month: April is month 1, giving 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01, so 1970-01-01 itself gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. Without them the last day of an era
  // would spill into year 400: 146096 - 100 + 4 - 1 = 145999, which gives year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of days_from_civil: day 30 gives 152 / 153 = 0 (March), day 31 gives
  // 157 / 153 = 1 (April).
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
}  // namespace

std::int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 reads as 0, so callers get no negative time.
  return ms < 0 ? 0 : ms;
}

DateTime datetime_from_unix_ms(std::int64_t ms) {
  // Rounding down keeps the fraction non-negative, as `nanosecond` requires: -1 ms becomes second
  // -1 plus 999000000 ns.
  std::int64_t seconds = floor_div(ms, 1000);
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return DateTime{};
  auto nanos = static_cast<std::uint32_t>((ms - seconds * 1000) * 1000000);
  return DateTime{seconds, nanos, 0};
}

std::int64_t datetime_to_unix_ms(const DateTime& value) {
  // Nanoseconds of the later years in range do not fit 64 bits (253402300799 * 10^9 is about 2.5 *
  // 10^20), hence the 128-bit product.
  __int128 ns = static_cast<__int128>(value.seconds) * 1000000000 + value.nanosecond;
  return static_cast<std::int64_t>(ns / 1000000);
}

CivilTime datetime_civil(const DateTime& value) {
  // `seconds` is the instant itself, so adding the offset gives the wall clock where the value was
  // written. The floor then leaves `rem` in 0..86399, also before 1970.
  std::int64_t local = value.seconds + value.offset_seconds;
  std::int64_t days = floor_div(local, 86400);
  std::int64_t rem = local - days * 86400;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.nanosecond = value.nanosecond;
  return c;
}

std::string utc_timestamp_format(const DateTime& value) {
  DateTime utc = value;
  utc.offset_seconds = 0;
  CivilTime c = datetime_civil(utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

namespace {

// `pos` is the one cursor, moved by both lambdas. Most range checks wait until the whole text has
// been read, so "2026-13-01" fails with "invalid separator", not "invalid month".
std::expected<DateTime, TextError> parse_timestamp(std::string_view text) {
  std::size_t pos = 0;
  auto digits = [&](std::size_t count, const char* what) -> std::expected<unsigned, TextError> {
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return std::unexpected(TextError{fmt::format("invalid {}", what)});
      v = v * 10 + static_cast<unsigned>(text[pos] - '0');
    }
    return v;
  };
  auto literal = [&](char c) -> std::expected<void, TextError> {
    if (pos >= text.size() || text[pos] != c) return std::unexpected(TextError{fmt::format("expected '{}'", c)});
    ++pos;
    return {};
  };
  const unsigned year = TRY(digits(4, "year"));
  TRY(literal('-'));
  const unsigned month = TRY(digits(2, "month"));
  TRY(literal('-'));
  const unsigned day = TRY(digits(2, "day"));
  // Any single ASCII byte may stand between date and time, so "T", "t" and a space all pass.
  if (pos >= text.size() || static_cast<unsigned char>(text[pos]) >= 0x80) return std::unexpected(TextError{"invalid separator"});
  ++pos;
  const unsigned hour = TRY(digits(2, "hour"));
  TRY(literal(':'));
  const unsigned minute = TRY(digits(2, "minute"));
  TRY(literal(':'));
  unsigned second = TRY(digits(2, "second"));
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits the scale
    // is 0: further digits are accepted but add nothing.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::unexpected(TextError{"invalid subsecond"});
  }
  std::int32_t offset = 0;
  if (pos >= text.size()) return std::unexpected(TextError{"missing offset"});
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const unsigned oh = TRY(digits(2, "offset hour"));
    TRY(literal(':'));
    const unsigned om = TRY(digits(2, "offset minute"));
    if (oh > 23) return std::unexpected(TextError{"invalid offset hour"});
    if (om > 59) return std::unexpected(TextError{"invalid offset minute"});
    offset = sign * static_cast<std::int32_t>(oh * 3600 + om * 60);
  } else {
    return std::unexpected(TextError{"invalid offset"});
  }
  if (pos != text.size()) return std::unexpected(TextError{"trailing input"});
  if (month < 1 || month > 12) return std::unexpected(TextError{"invalid month"});
  // Must follow the month check, because days_in_month indexes its table by month.
  if (day < 1 || day > days_in_month(year, month)) return std::unexpected(TextError{"invalid day"});
  if (hour > 23) return std::unexpected(TextError{"invalid hour"});
  if (minute > 59) return std::unexpected(TextError{"invalid minute"});
  bool leap_second = second == 60;
  if (second > 60) return std::unexpected(TextError{"invalid second"});
  // DateTime has no second 60, so a leap second is stored as the last nanosecond of second 59,
  // replacing any fraction that was given.
  if (leap_second) {
    second = 59;
    nanos = 999999999;
  }
  std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  std::int64_t utc = local - offset;
  if (leap_second) {
    // Only the last second of a month, in UTC.
    std::int64_t days = floor_div(utc, 86400);
    // The test uses UTC fields because the local ones may fall elsewhere in the day:
    // 2017-01-01T05:29:60+05:30 is 23:59:60 UTC on 31 December and passes.
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (utc - days * 86400 != 86399 || d != days_in_month(y, m)) return std::unexpected(TextError{"invalid second"});
  }
  // A four-digit year can still leave the range through its offset: 9999-12-31T23:30:00-01:00
  // falls in year 10000 in UTC.
  if (utc > kMaxSeconds || utc < kMinSeconds) return std::unexpected(TextError{"date out of range"});
  return DateTime{utc, nanos, 0};
}

}  // namespace

std::expected<DateTime, TextError> utc_timestamp_parse(std::string_view text) {
  return parse_timestamp(text);
}

}  // namespace novra::core
