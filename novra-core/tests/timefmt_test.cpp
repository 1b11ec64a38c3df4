/*
 * Checks conversion between Unix milliseconds, DateTime values and RFC 3339 text. The tests mostly
 * go round trip: text is parsed or milliseconds are converted, and the result is formatted or
 * turned back into milliseconds for comparison. Refused texts are matched by their exact error
 * message.
 */
#include "novra-core/timefmt.hpp"

#include <gtest/gtest.h>

namespace novra::core {
namespace {

DateTime parse_ok(const char* text) {
  auto v = utc_timestamp_parse(text);
  // EXPECT does not stop the test, so a failed parse is reported here and the caller goes on with
  // DateTime{} instead of reading a missing value.
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text);
  return v.value_or(DateTime{});
}

TEST(Time, MillisecondsToDateTimeAndBack) {
  EXPECT_EQ(utc_timestamp_format(datetime_from_unix_ms(-1)), "1969-12-31T23:59:59Z");
  // Times before 1970 round down to the second: -1 ms is second -1 plus 999000000 ns, so the
  // nanosecond part stays non-negative.
  EXPECT_EQ(datetime_from_unix_ms(-1).nanosecond, 999000000u);
  EXPECT_EQ(utc_timestamp_format(datetime_from_unix_ms(253402300799999)), "9999-12-31T23:59:59Z");
  // One millisecond beyond either end of the years -9999 to 9999 gives DateTime{}.
  EXPECT_EQ(datetime_from_unix_ms(253402300800000), DateTime{});
  EXPECT_EQ(datetime_from_unix_ms(-377705116800001), DateTime{});
  EXPECT_EQ(utc_timestamp_format(datetime_from_unix_ms(-377705116800000)), "-9999-01-01T00:00:00Z");
  EXPECT_EQ(datetime_to_unix_ms(DateTime{0, 1500000, 0}), 1);
  EXPECT_EQ(datetime_to_unix_ms(DateTime{-1, 999500000, 0}), 0);  // toward zero
  for (std::int64_t ms : {0LL, 1LL, -1LL, 1769846709750LL, -62135596800000LL})
    EXPECT_EQ(datetime_to_unix_ms(datetime_from_unix_ms(ms)), ms);
  EXPECT_GT(now_unix_ms(), 1767225600000);  // after 2026-01-01
}

TEST(Time, FormatDropsFractionAndOffset) {
  DateTime v = parse_ok("2026-01-31T09:05:09.75+01:00");
  EXPECT_EQ(utc_timestamp_format(v), "2026-01-31T08:05:09Z");
  EXPECT_EQ(utc_timestamp_format(datetime_from_unix_ms(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp_format(parse_ok("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
}

TEST(Time, ParseAcceptsRfc3339) {
  const std::int64_t expected = datetime_to_unix_ms(parse_ok("2026-01-31T08:05:09Z"));
  // Each text names the same instant: 09:05:09 less one hour, or 07:35:09 plus thirty minutes, is
  // 08:05:09 UTC.
  for (const char* text : {"2026-01-31T09:05:09+01:00", "2026-01-31t08:05:09z", "2026-01-31 08:05:09Z",
                           "2026-01-31T07:35:09-00:30"})
    EXPECT_EQ(datetime_to_unix_ms(parse_ok(text)), expected) << text;
  // Digits after the ninth are cut off, not rounded.
  DateTime fine = parse_ok("2026-01-31T08:05:09.123456789123Z");
  EXPECT_EQ(fine.nanosecond, 123456789u);
  // Second 60 is accepted here and held as the last nanosecond of second 59, whereas 08:05:60 is
  // refused in the next test.
  DateTime leap = parse_ok("2016-12-31T23:59:60Z");
  EXPECT_EQ(leap.nanosecond, 999999999u);
  EXPECT_EQ(utc_timestamp_format(leap), "2016-12-31T23:59:59Z");
}

TEST(Time, ParseRefusesOtherTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"2026-01-31T08:05:09", "missing offset"},
      {"2026-1-31T08:05:09Z", "invalid month"},
      {"2026-02-30T08:05:09Z", "invalid day"},
      {"2026-01-31T08:05:09Z ", "trailing input"},
      {"2026-13-01T08:05:09Z", "invalid month"},
      {"2026-01-31T24:00:00Z", "invalid hour"},
      {"2026-01-31T08:60:00Z", "invalid minute"},
      {"2026-01-31T08:05:60Z", "invalid second"},
      {"2026-01-31T08:05:09.Z", "invalid subsecond"},
      {"2026-01-31T08:05:09+24:00", "invalid offset hour"},
      {"2026-01-31T08:05:09+01:60", "invalid offset minute"},
      {"2026/01-31T08:05:09Z", "expected '-'"},
      {"", "invalid year"},
  };
  for (const Case& c : cases) {
    auto v = utc_timestamp_parse(c.text);
    // The assertion must stop the test, because error() may only be read when there is no value.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text, c.error) << c.text;
  }
}

}  // namespace
}  // namespace novra::core
