/*
 * Registers three asynchronous commands that let a chip set, list and cancel its schedules. Each
 * body passes the capability gate before it touches anything else. Setting and cancelling change
 * both the saved files and the live timers in the shared registry, while listing reads the saved
 * files alone. Errors travel back through TRY or novra::fail, so a failed step ends the command
 * there.
 */
#include "src/caps/schedule_commands.hpp"

#include "novra-core/json_write.hpp"
#include "novra-stores/paths.hpp"
#include "novra-caps/schedule/store.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text_error.hpp"

namespace novra::app::caps {
namespace {

using core::ApiError;
using core::ApiErrorCode;

constexpr std::string_view kCapability = "schedule";

// The schedule as read from the call's own text, so that a repeated member is
// refused; one that does not read is the command's error, not the table's.
using ReadSchedule = std::expected<novra::caps::schedule::ScheduleSpec, core::TextError>;

// The outer result succeeds even for a bad schedule; the error sits in the inner value, where the
// command body finds it after the gate and reports it as "bad schedule spec".
core::json::Result<ReadSchedule> read_schedule_arg(core::json::ValueRef v) {
  auto schedule = novra::caps::schedule::schedule_spec_read(v);
  if (!schedule) return ReadSchedule(std::unexpect, core::TextError{std::move(schedule).error().message});
  return ReadSchedule(std::move(*schedule));
}

// Prefers the value decoded from the call's text and falls back to the plain JSON argument when
// there is none.
ReadSchedule schedule_of(const CommandCall& c) {
  if (const ReadSchedule* read = c.find<ReadSchedule>("spec")) return *read;
  auto read = novra::caps::schedule::schedule_spec_from_json(c.get<nlohmann::json>("spec"));  // null
  if (!read) return ReadSchedule(std::unexpect, core::TextError{novra::caps::fmt_cap_error(read.error())});
  return ReadSchedule(std::move(*read));
}


const std::string& plugin_id(const CommandCall& c) { return c.get<std::string>("pluginId"); }

}  // namespace

void register_schedule_commands(CommandTable& table, ScheduleRegistry& registry) {
  // The lambdas copy this pointer, so they all work on the caller's registry rather than on a copy
  // of it.
  ScheduleRegistry* schedules = &registry;

  table.add(CommandDef{
      .name = "caps_schedule_every",
      .args = {{"pluginId", ArgKind::text}, {"spec", ArgKind::json, false, decode_with(read_schedule_arg), true}},
      .runs = Runs::async,
      .body = [schedules](CommandCall& c) -> CommandResult {
        const std::string& chip = plugin_id(c);
        TRY(chip_gate(c.app(), chip, kCapability));
        ReadSchedule schedule = schedule_of(c);
        if (!schedule) return novra::fail(core::api_error_invalid_argument("bad schedule spec: " + schedule.error().text));
        // Validation yields the timer used below, so a schedule that cannot be timed is refused
        // before anything is saved.
        auto timer = TRY(novra::caps::schedule::schedule_spec_validate(*schedule));
        // The schedule's own id is passed along so that replacing an existing schedule is not held
        // against the limit.
        if (schedules->count_others(chip, schedule->id) >= kSchedulesPerChip)
          return novra::fail(core::api_error_busy("at most 32 schedules per plugin"));
        // Saved before it is started: if writing fails, the command returns with no new timer
        // running.
        TRY(novra::caps::schedule::schedule_persist(stores::plugins_data_dir(), chip, *schedule));
        novra::caps::schedule::schedule_timer_register(*schedules, chip, std::move(*schedule), std::move(timer));
        return Reply::null();
      }});

  table.add(CommandDef{
      .name = "caps_schedule_list",
      .args = {{"pluginId", ArgKind::text}},
      .runs = Runs::async,
      .body = [](CommandCall& c) -> CommandResult {
        const std::string& chip = plugin_id(c);
        TRY(chip_gate(c.app(), chip, kCapability));
        core::json::Writer w(core::json::Style::Compact);
        w.begin_array();
        // Read from disk, not from the registry, so a saved schedule is listed whether or not its
        // timer is running.
        for (const novra::caps::schedule::ScheduleSpec& schedule : novra::caps::schedule::schedules_load(stores::plugins_data_dir(), chip)) {
          auto written = novra::caps::schedule::schedule_spec_to_json(schedule);
          // One schedule that cannot be encoded fails the whole list instead of being left out
          // silently.
          if (!written) return novra::fail(core::api_error_internal("encode list: " + novra::caps::fmt_cap_error(written.error())));
          w.free_value(*written);
        }
        w.end_array();
        auto text = std::move(w).finish();
        if (!text) return novra::fail(core::api_error_internal("encode list: " + text.error().text));
        return Reply::json_text(std::move(*text));
      }});

  table.add(CommandDef{
      .name = "caps_schedule_cancel",
      .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
      .runs = Runs::async,
      .body = [schedules](CommandCall& c) -> CommandResult {
        const std::string& chip = plugin_id(c);
        TRY(chip_gate(c.app(), chip, kCapability));
        const std::string& id = c.get<std::string>("id");
        // Stopped first: a deletion that fails still leaves the timer stopped.
        schedules->remove(chip, id);
        TRY(novra::caps::schedule::schedule_delete(stores::plugins_data_dir(), chip, id));
        return Reply::null();
      }});
}

}  // namespace novra::app::caps
