/*
 * Registers the commands that describe the installed chips, all answered by describe_installed.
 * Its flag decides whether the registry is reloaded first.
 */
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace {

CommandResult describe_installed(CommandCall& c, bool reload) {
  // TRY leaves the function with the error when there is no chip state.
  auto chips = TRY(chips_of(c.app()));
  // Reloading comes before describing, so the reply already shows the new registry.
  if (reload) plugins_reload_registry(*chips);
  return Reply::json_text(chips_describe_all(*chips));
}

}  // namespace

void register_registry_commands(CommandTable& table) {
  // Two names for one command, with the same state and body.
  for (std::string_view name : {"plugins_list_installed", "get_plugins_state"}) {
    table.add(CommandDef{.name = name,
                         .state = state_of<AppState>("AppState"),
                         .runs = Runs::sync,
                         .body = [](CommandCall& c) { return describe_installed(c, false); }});
  }
  table.add(CommandDef{.name = "plugins_reload",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) { return describe_installed(c, true); }});
}

}  // namespace novra::app::plugins
