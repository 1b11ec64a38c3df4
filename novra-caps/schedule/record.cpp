/*
 * Moves a schedule between JSON and its struct, and checks it before it may run. Reading settles
 * only the shape and the member types; whether the id, the period and the cron text make sense is
 * left to the validation, which yields the timing a timer runs on. Stored values go through the
 * same reader as fresh ones, so both obey the same rules.
 */
#include "novra-caps/schedule/record.hpp"

#include <algorithm>

#include "novra-core/json_write.hpp"
#include "novra-core/name_rules.hpp"

namespace novra::caps::schedule {
namespace {

namespace json = core::json;
using core::ApiError;
using core::ApiErrorCode;

// Both members are optional here, so a timer with neither or both still reads;
// schedule_spec_validate refuses those.
json::Result<Timer> read_timer(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"intervalMs", "cron"};
  auto r = TRY(json::Record::open(v, "Timer", kFields));
  Timer t;
  t.intervalMs = TRY(r.optional<std::uint64_t>("intervalMs"));
  t.cron = TRY(r.optional<std::string>("cron"));
  return t;
}

std::unexpected<ApiError> refuse(std::string_view text) {
  return std::unexpected(core::api_error_invalid_argument(text));
}

}  // namespace

json::Result<ScheduleSpec> schedule_spec_read(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "every", "action"};
  auto r = TRY(json::Record::open(v, "ScheduleSpec", kFields));
  ScheduleSpec s;
  s.id = TRY(r.required<std::string>("id"));
  s.every = TRY(r.required_with("every", read_timer));
  s.action = TRY(r.or_default<nlohmann::json>("action", nullptr));
  return s;
}

// Writes the value out as text and reads that back, which lets schedule_spec_read serve for parsed
// values too. Either half can fail, and both failures become an invalid CapError.
std::expected<ScheduleSpec, CapError> schedule_spec_from_json(const nlohmann::json& value) {
  json::Writer w(json::Style::Compact);
  w.free_value(value);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(CapError::invalid(std::move(text).error().text));
  auto schedule = json::read_text(std::move(*text), schedule_spec_read);
  if (!schedule) return std::unexpected(CapError::invalid(std::move(schedule).error().message));
  return std::move(*schedule);
}

std::expected<nlohmann::json, CapError> schedule_spec_to_json(const ScheduleSpec& schedule) {
  // nlohmann's objects keep their members sorted by name.
  nlohmann::json every = {{"cron", schedule.every.cron ? nlohmann::json(*schedule.every.cron) : nlohmann::json(nullptr)},
                          {"intervalMs", schedule.every.intervalMs ? nlohmann::json(*schedule.every.intervalMs) : nlohmann::json(nullptr)}};
  nlohmann::json out = {{"action", schedule.action}, {"every", std::move(every)}, {"id", schedule.id}};
  // Text that is not UTF-8 cannot be written; find out here, not in the store.
  json::Writer w(json::Style::Compact);
  // The text itself is dropped; only whether the writing succeeded matters, and the caller gets
  // the JSON value.
  w.free_value(out);
  if (auto text = std::move(w).finish(); !text) return std::unexpected(CapError::invalid(std::move(text).error().text));
  return out;
}

// The checks run in a fixed order, id first and then the timing, and the first failure is the one
// reported.
std::expected<ScheduleTimer, ApiError> schedule_spec_validate(const ScheduleSpec& schedule) {
  if (!core::valid_name_segment(schedule.id)) return refuse("invalid schedule id " + schedule.id);
  if (schedule.every.intervalMs) {
    if (schedule.every.cron) return refuse("set exactly one of intervalMs or cron, not both");
    if (*schedule.every.intervalMs < 1000) return refuse("intervalMs must be >= 1000");
    // The clock's time points hold some 290 years; a longer period would
    // overflow them, and a century already never comes.
    constexpr std::uint64_t kLongest = 100ull * 366 * 24 * 3600 * 1000;
    // The cap is applied before the cast, since a count above the int64 maximum would turn
    // negative. The largest period that results is 3,162,240,000,000 ms.
    return ScheduleTimer{std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*schedule.every.intervalMs, kLongest)))};
  }
  if (!schedule.every.cron) return refuse("set one of intervalMs or cron");
  auto expr = CronExpr::parse(*schedule.every.cron);
  // The parser's own detail is dropped in favour of one fixed text.
  if (!expr) return refuse("bad cron expression: Invalid expression: Invalid cron expression.");
  return ScheduleTimer{std::move(*expr)};
}

}  // namespace novra::caps::schedule
