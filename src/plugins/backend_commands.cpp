/*
 * Two commands run an export of a chip's back end: plugin_call in the chip it names,
 * caps_bus_request in another chip on behalf of a calling one. Both check the request first, then
 * pass it to answer_backend, which puts it in the chip's line and returns without an answer. The
 * answer follows from the host's callback, through the responder taken from the call.
 */
#include "novra-plugins/manifest.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/backend_call.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace {

using core::ApiErrorCode;
using core::api_error_invalid_argument;
using core::api_error_module_disabled;
using core::api_error_permission_denied;
using core::api_error_plugin_failed;

// A payload left out becomes JSON null, so the back end reads the four bytes "null" and not an
// empty input.
nlohmann::json payload_of(const CommandCall& c) {
  const auto* payload = c.find<nlohmann::json>("payload");
  return payload ? *payload : nlohmann::json(nullptr);
}

// The call joins the chip's line and is answered when it has run there; the
// back end runs on the blocking pool, never on this worker.
CommandResult answer_backend(CommandCall& c, ChipsState& chips, const InstalledPlugin& chip, std::string export_name,
                             const nlohmann::json& payload) {
  // backend_submit turns the payload into text before it returns, so that reference need not
  // outlive this function. The responder must, and therefore moves into the callback.
  backend_submit(*chips.host, chip, std::move(export_name), payload, [responder = c.responder()](auto out) mutable {
    if (!out) {
      const std::string text = novra::plugins::fmt_plugin_host_error(out.error());
      // A chip with a full line can be asked again a little later.
      if (out.error().kind == novra::plugins::PluginHostError::Kind::Busy)
        return (void)responder.error(Failure(core::api_error_busy(text, true)).json_text);
      return (void)responder.error(Failure(api_error_plugin_failed(text)).json_text);
    }
    responder.ok_json(out->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  // The responder now owes the answer; a second reply from here would compete with it.
  return Reply::no_answer();
}

CommandResult plugin_call(CommandCall& c) {
  auto chips = TRY(chips_of(c.app()));
  const auto& id = c.get<std::string>("pluginId");
  // This is a copy of the list entry, so a registry reload during the call cannot pull it away.
  auto chip = chips_find_installed(*chips, id);
  if (!chip) return std::unexpected(api_error_plugin_failed("plugin '" + id + "' is not installed / not compatible"));
  if (!chip_is_enabled(*c.state<AppState>(), id))
    return std::unexpected(api_error_module_disabled("plugin '" + id + "' is not enabled"));
  return answer_backend(c, *chips, *chip, c.get<std::string>("func"), payload_of(c));
}

// Here "pluginId" is the caller and "target" the chip whose back end runs, so the installed and
// enabled checks look at the target.
CommandResult caps_bus_request(CommandCall& c) {
  auto chips = TRY(chips_of(c.app()));
  const auto& id = c.get<std::string>("pluginId");
  const auto& target = c.get<std::string>("target");
  const auto& method = c.get<std::string>("method");
  // The grant names the target: for a call to chip "notes" the caller needs "bus:rpc:notes". This
  // check comes first, so a caller without the grant learns nothing about the target's state.
  TRY(novra::caps::caps_gate_check(chip_grants_lookup(chips), id, "bus:rpc:" + target));
  if (target == id) return std::unexpected(api_error_invalid_argument("a plugin cannot RPC itself"));
  auto chip = chips_find_installed(*chips, target);
  if (!chip)
    return std::unexpected(api_error_invalid_argument("bus target '" + target + "' is not installed / not compatible"));
  if (!chip_is_enabled(*c.state<AppState>(), target))
    return std::unexpected(api_error_module_disabled("bus target '" + target + "' is not enabled"));
  // A target without a manifest serves no method at all.
  if (!chip->manifest || !novra::plugins::plugin_serves(*chip->manifest, method))
    return std::unexpected(api_error_permission_denied("bus target '" + target + "' does not serve '" + method + "'"));
  return answer_backend(c, *chips, *chip, method, payload_of(c));
}

}  // namespace

void register_backend_commands(CommandTable& table) {
  table.add(CommandDef{.name = "plugin_call",
                       .args = {{"pluginId", ArgKind::text}, {"func", ArgKind::text}, {"payload", ArgKind::json, false, {}, true}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::async,
                       .body = plugin_call});
  table.add(CommandDef{.name = "caps_bus_request",
                       .args = {{"pluginId", ArgKind::text}, {"target", ArgKind::text}, {"method", ArgKind::text}, {"payload", ArgKind::json, false, {}, true}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::async,
                       .body = caps_bus_request});
}

}  // namespace novra::app::plugins
