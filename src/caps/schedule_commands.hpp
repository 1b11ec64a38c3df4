#pragma once
// The chip-facing schedule commands: caps_schedule_every sets or replaces a
// schedule, caps_schedule_list lists the saved ones, caps_schedule_cancel
// stops and deletes one. Each passes the capability gate for "schedule".
#include "src/caps/schedule_fire.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// The registry must outlive the table's calls.
void register_schedule_commands(CommandTable& table, ScheduleRegistry& registry);

}  // namespace novra::app::caps
