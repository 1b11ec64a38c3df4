/*
 * Registers the commands that open chip windows, hand out frame keys and take the overlay page's
 * reports. Both open commands fetch the shared state on each call through window_context, leave
 * the work to the windows functions and turn the outcome into a null reply or an error. They share
 * one callback that records in the command table which chip a window label belongs to. The two
 * genie commands answer null even when there is no genie state.
 */
#include <fmt/format.h>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-windows/chip_windows.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace {

using windows::ChipWindowList;
using windows::GenieRequest;
using windows::GenieState;

// Holds shared ownership of both states for the length of a command. list() dereferences
// chips->windows without a check, so build this through window_context, which refuses a null one.
struct WindowContext {
  std::shared_ptr<ChipsState> chips;
  std::shared_ptr<GenieState> genie;

  ChipWindowList list() const { return {*chips->windows, chips->windows_of_chips}; }
};

// A missing application state, genie state or window system ends the command with an error here,
// so the command bodies can use the context without further checks.
std::expected<WindowContext, core::ApiError> window_context(const AppHandle& app) {
  auto chips = TRY(chips_of(app));
  auto genie = app.state ? app.state->get<GenieState>() : nullptr;
  if (!genie || !chips->windows) return std::unexpected(core::api_error_internal("windows are not available"));
  return WindowContext{chips, genie};
}

CommandResult done(std::expected<void, core::ApiError> r) {
  if (!r) return novra::fail(std::move(r).error());
  return Reply::null();
}

}  // namespace

void register_window_commands(CommandTable& table) {
  // The table is captured by reference, so it must outlive the commands stored in it. The callback
  // itself is a local, which is why both command bodies capture it by copy.
  windows::BindChipWindow bind = [&table](const std::string& label, const std::string& chip_id) {
    table.chip_windows().bind(label, chip_id);
  };
  // The genie argument passes through read_genie_request while the arguments are decoded, so the
  // body receives a finished GenieRequest, or nothing when it was left out.
  table.add(CommandDef{.name = "chip_window_open",
                       .args = {{"chipId", ArgKind::text},
                                {"title", ArgKind::text},
                                {"route", ArgKind::text, true},
                                {"genie", ArgKind::object, true, decode_with(windows::read_genie_request)}},
                       .runs = Runs::async,
                       .body = [bind](CommandCall& c) -> CommandResult {
                         auto ctx = TRY(window_context(c.app()));
                         // The caller's window label goes along because an opening animation
                         // starts from a point in the calling window.
                         return done(windows::chip_window_open(ctx.list(), ctx.genie, c.caller().window_label,
                                                      c.get<std::string>("chipId"), c.get<std::string>("title"),
                                                      c.opt<std::string>("route"), c.opt<GenieRequest>("genie"), bind));
                       }});
  table.add(CommandDef{.name = "caps_window_open",
                       .args = {{"pluginId", ArgKind::text}, {"req", ArgKind::json, false, {}, true}},
                       .runs = Runs::async,
                       .body = [bind](CommandCall& c) -> CommandResult {
                         auto ctx = TRY(window_context(c.app()));
                         // Comes before req is read, so a chip without the grant is refused
                         // whatever req holds, and no window is created.
                         TRY(novra::caps::caps_gate_check(chip_grants_of(*ctx.chips), c.get<std::string>("pluginId"), "window:open"));
                         const auto* req = c.find<nlohmann::json>("req");
                         // A missing req is handed on as JSON null; its fields are not checked
                         // here but in caps_window_open, which puts defaults in place of unusable
                         // ones.
                         return done(windows::caps_window_open(ctx.list(), ctx.genie, c.get<std::string>("pluginId"),
                                                      req ? *req : nlohmann::json(nullptr), bind));
                       }});
  // Only the main page may ask (chip pages and the frames it stamps may
  // not): it hands the key to the frame it makes for the chip, over that
  // frame's own channel, and nowhere else.
  table.add(CommandDef{.name = "chip_frame_key",
                       .args = {{"chipId", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto chips = TRY(chips_of(c.app()));
                         const auto& chip_id = c.get<std::string>("chipId");
                         // Asked before the switched-on check so that an unknown id is reported as
                         // not found and not as switched off.
                         if (!chips_find_installed(*chips, chip_id))
                           return novra::fail(core::api_error_not_found(fmt::format("chip '{}' is not installed", chip_id)));
                         // A switched-off chip runs in no frame, and its keys went when it was
                         // switched off; the page asks again once the chip is switched on.
                         auto state = TRY(app_state_of(c.app()));
                         if (!chip_is_enabled(*state, chip_id))
                           return novra::fail(core::api_error_module_disabled(
                               fmt::format("chip '{}' is not switched on: a frame key is only given for a chip that is", chip_id)));
                         // The key is minted last, so a refused request creates none.
                         return reply_json(chips->frame_keys.mint(chip_id));
                       }});
  table.add(CommandDef{.name = "genie_ready", .runs = Runs::sync, .body = [](CommandCall& c) -> CommandResult {
                         // Raises the flag that, together with an existing overlay window, lets
                         // animations play; until then windows open without one.
                         if (auto genie = c.app().state ? c.app().state->get<GenieState>() : nullptr)
                           genie->ready.store(true);
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "genie_finished",
                       .args = {{"id", ArgKind::number}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         // The id says which animation has ended. A report for one that is not on
                         // stage is ignored: with animation 1 playing, id 2 does not show the
                         // window early.
                         if (auto genie = c.app().state ? c.app().state->get<GenieState>() : nullptr)
                           windows::genie_finish(genie, true, c.get<std::uint64_t>("id"));
                         return Reply::null();
                       }});
}

}  // namespace novra::app::plugins
