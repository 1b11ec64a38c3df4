/*
 * Turns file-system times into whole seconds and nanoseconds since the epoch, so that the folder
 * reconciliation can compare a file's time with the stored one.
 */
#include "novra-knowledge/file_times.hpp"

#include <chrono>

namespace novra::knowledge {

core::DateTime datetime_from_file_time(std::filesystem::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  core::DateTime out;
  out.seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division rounds toward zero, so times before the epoch need a borrow to keep nanosecond
  // positive: -1.5 s splits into -1 and -500000000, and becomes -2 and 500000000.
  if (rest < 0) {
    rest += 1'000'000'000;
    out.seconds -= 1;
  }
  out.nanosecond = static_cast<std::uint32_t>(rest);
  return out;
}

std::optional<core::DateTime> file_modified(const std::filesystem::path& path) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return datetime_from_file_time(time);
}

std::int64_t datetime_diff_ns(const core::DateTime& a, const core::DateTime& b) {
  return (a.seconds - b.seconds) * 1'000'000'000 + (static_cast<std::int64_t>(a.nanosecond) - b.nanosecond);
}

}  // namespace novra::knowledge
