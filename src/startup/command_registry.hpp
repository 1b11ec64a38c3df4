#pragma once
// Every command of the program, registered in one place: start-up calls it
// with the live services, `novra --command-types` and the tests with
// stand-ins, so that the table they see is the one the program serves.
#include <memory>
#include <string>

#include "src/caps/caps_commands.hpp"
#include "src/caps/schedule_fire.hpp"
#include "src/command/command_table.hpp"
#include "src/substance/substance_commands.hpp"
#include "src/webint/webint_commands.hpp"

namespace novra::app::startup {

struct CommandServices {
  caps::CapsServices caps;  // its credential store is required
  caps::ScheduleRegistry* schedules = nullptr;  // required
  webint::WebintServices web;  // its credential store is required
  substance::SubstanceHooks substance;
};

// The web commands' hooks, for the chip lifecycle to call.
[[nodiscard]] webint::WebintHooks register_program_commands(CommandTable& table, CommandServices services);

// The same table with stand-in services that are never called: what the
// generated command types and the table's tests are made from.
class StandInCommands {
 public:
  StandInCommands();
  StandInCommands(const StandInCommands&) = delete;
  StandInCommands& operator=(const StandInCommands&) = delete;
  const CommandTable& table() const { return table_; }

 private:
  AppHandle app_;
  caps::ScheduleRegistry schedules_{caps::ScheduleEnv{}};
  CommandTable table_{app_};
};

// The generated command types of the program's table.
[[nodiscard]] std::string program_command_types();

}  // namespace novra::app::startup
