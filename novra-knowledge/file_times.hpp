#pragma once
// File times as UTC date-times, to the nanosecond.
#include <filesystem>
#include <optional>

#include "novra-core/timefmt.hpp"

namespace novra::knowledge {

core::DateTime datetime_from_file_time(std::filesystem::file_time_type time);
// The last-write time with links followed; none when it cannot be read.
std::optional<core::DateTime> file_modified(const std::filesystem::path& path);
// a - b in nanoseconds.
std::int64_t datetime_diff_ns(const core::DateTime& a, const core::DateTime& b);

}  // namespace novra::knowledge
