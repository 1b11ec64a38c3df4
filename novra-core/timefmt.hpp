#pragma once
// Unix-millisecond time, date-time values and the one UTC text form of time
// ("2026-01-31T08:05:09Z") that the knowledge files use.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/text_error.hpp"

namespace novra::core {

// An instant with a UTC offset. `seconds` counts from 1970-01-01T00:00:00Z
// (the instant itself, independent of the offset); `offset_seconds` only says
// how the value was written. Values made here always have offset zero.
struct DateTime {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;  // 0..999'999'999
  std::int32_t offset_seconds = 0;

  bool operator==(const DateTime&) const = default;
};

// Civil fields of a date-time in its own offset.
struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanosecond;
};

std::int64_t now_unix_ms();
// Out-of-range input (outside years -9999..9999) gives the Unix epoch.
DateTime datetime_from_unix_ms(std::int64_t ms);
// Truncates toward zero.
std::int64_t datetime_to_unix_ms(const DateTime& value);
CivilTime datetime_civil(const DateTime& value);

// "YYYY-MM-DDTHH:MM:SSZ" of the value in UTC, fraction dropped.
std::string utc_timestamp_format(const DateTime& value);
// RFC 3339 date-time with any offset; the error names the failing component.
[[nodiscard]] std::expected<DateTime, TextError> utc_timestamp_parse(std::string_view text);

}  // namespace novra::core
