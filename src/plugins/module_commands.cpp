/*
 * Adds three synchronous commands to the table: one reports the active modules, one shows the main
 * window and announces a surface to open, and one probes the hardware again and stores the result.
 * The bodies capture nothing and reach their data through the CommandCall they are given. The
 * module file and the device profile sit in the shared part of AppState, each behind its own
 * mutex, and a body takes just the one lock it needs.
 */
#include "novra-device/device_profile.hpp"
#include "novra-device/hardware_probe.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-windows/window_ops.hpp"

namespace novra::app::plugins {

namespace {

// A type of this file's own, so that write_json can be overloaded for the reply and pass the work
// on to write_modules_state.
struct ModulesStateReply {
  stores::ModulesState state;
};
void write_json(core::json::Writer& w, const ModulesStateReply& r) { write_modules_state(w, r.state); }

}  // namespace

void register_module_commands(CommandTable& table) {
  table.add(CommandDef{.name = "get_modules_state",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto& modules = c.state<AppState>()->shared->modules;
                         ModulesStateReply reply;
                         {
                           // Held just while the stored file is turned into the reply's state; the
                           // JSON is written after the block has released it.
                           std::lock_guard lock(modules.mutex);
                           reply.state = stores::modules_file_to_active_set(modules.value.file);
                         }
                         return reply_json(reply);
                       }});
  table.add(CommandDef{.name = "hub_open_surface",
                       .args = {{"surface", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         // Missing chip state or a null window object only skips the showing; the
                         // event below still goes out and the command still answers null.
                         if (auto chips = chips_of(c.app()); chips && (*chips)->windows) (*chips)->windows->show("main");
                         if (c.app().events)
                           emit_engine_event(*c.app().events, event::OpenSurface{c.get<std::string>("surface")});
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "refresh_device_profile",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         // Probed before the lock is taken, so readers of the stored profile do
                         // not wait for the hardware.
                         device::DeviceProfile profile =
                             device::probe_device_hardware(device::unix_now_ms());
                         auto& slot = c.state<AppState>()->shared->device_profile;
                         std::lock_guard lock(slot.mutex);
                         // A failed write turns into an internal error, and the fresh profile is
                         // then not returned.
                         if (auto written = device::write_device_profile(slot.value, profile); !written)
                           return std::unexpected(core::api_error_internal(stores::store_error_display(written.error()), std::nullopt));
                         return reply_json(profile);
                       }});
}

}  // namespace novra::app::plugins
