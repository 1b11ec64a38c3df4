#pragma once
// A chip's schedule as the chip hands it in: a name, when it fires (a fixed
// period or a cron expression in UTC) and the action given back at every
// firing. Written form: {"action", "every": {"cron", "intervalMs"}, "id"},
// members sorted by name and unset options written as null.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-caps/cap_error.hpp"
#include "novra-caps/schedule/cron_expr.hpp"

namespace novra::caps::schedule {

struct Timer {
  std::optional<std::uint64_t> intervalMs;
  std::optional<std::string> cron;
  bool operator==(const Timer&) const = default;
};

struct ScheduleSpec {
  std::string id;
  Timer every;
  nlohmann::json action;  // null when the chip gave none
  bool operator==(const ScheduleSpec&) const = default;
};

// The checked timing of a schedule; the timer keeps it for its whole life, so
// the cron text is never parsed again while it runs.
struct ScheduleTimer {
  std::variant<std::chrono::milliseconds, CronExpr> timing;
};

// Object or array form; a repeated member fails. The error texts are the
// JSON reader's; a value of the wrong type expects "struct ScheduleSpec" or
// "struct Timer".
[[nodiscard]] core::json::Result<ScheduleSpec> schedule_spec_read(core::json::ValueRef v);
// The same for a value already parsed (a stored document); the reader's
// message, without a place.
[[nodiscard]] std::expected<ScheduleSpec, CapError> schedule_spec_from_json(const nlohmann::json& value);
[[nodiscard]] std::expected<nlohmann::json, CapError> schedule_spec_to_json(const ScheduleSpec& schedule);

[[nodiscard]] std::expected<ScheduleTimer, core::ApiError> schedule_spec_validate(const ScheduleSpec& schedule);

}  // namespace novra::caps::schedule
