/*
 * Lets a chip open a connection to a tcp, http or ws target, exchange JSON over it and close it
 * again. Connect returns a session id, which send and close look up together with the plug-in id.
 * The sessions live in the shared WebintContext, which each command body keeps alive through its
 * captured pointer. target_allowed runs before data moves in either command that reaches the
 * target.
 */
#include "src/app/chip_gate.hpp"
#include "novra-core/try.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/chips_state.hpp"
#include "novra-webint/bridge_sessions.hpp"
#include "src/webint/webint_context.hpp"

namespace novra::app::webint {
namespace {

// The chip switched on and the grants a target needs, checked at connect and
// again at every send, so that a chip that lost them, was switched off or
// left the machine reaches nothing more.
std::expected<void, core::ApiError> target_allowed(const CommandCall& c, const BridgeTarget& target) {
  auto grants = plugin_grant_set(c.app(), plugin_id(c));
  if (!grants) return std::unexpected(novra::caps::error_not_installed(plugin_id(c)));
  auto state = TRY(plugins::app_state_of(c.app()));
  if (!plugins::chip_is_enabled(*state, plugin_id(c)))
    return std::unexpected(core::api_error_module_disabled("plugin '" + plugin_id(c) + "' is not enabled"));
  if (target.transport != "tcp" && target.transport != "http" && target.transport != "ws")
    return std::unexpected(core::api_error_invalid_argument("unsupported bridge transport '" + target.transport + "' (tcp | http | ws)"));
  const std::string where = target.host + ":" + std::to_string(target.port);
  if (!bridge_loopback_host(target.host) && !grants->contains("bridge:remote"))
    return std::unexpected(core::api_error_permission_denied("non-loopback target '" + where +
                                                             "' requires the admin-gated 'bridge:remote' grant"));
  const std::string capability = "bridge:" + where;
  // The match is on the exact text, so a grant for one port does not cover another on the same
  // host.
  if (!grants->contains(capability))
    return std::unexpected(core::api_error_permission_denied("plugin did not declare the '" + capability + "' capability"));
  return {};
}

}  // namespace

void register_bridge_commands(CommandTable& table, const std::shared_ptr<WebintContext>& context) {
  table.add(CommandDef{.name = "caps_bridge_connect",
                       .args = {{"pluginId", ArgKind::text}, {"target", ArgKind::json}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto target = bridge_target_from(c.get<nlohmann::json>("target"));
                         if (!target) return std::unexpected(core::api_error_invalid_argument("bad bridge target: " + target.error().text));
                         // Must come before connect, so that a refused target is never contacted.
                         TRY(target_allowed(c, *target));
                         auto id = TRY(context->bridges.connect(plugin_id(c), *target));
                         return reply_json(id);
                       }});
  table.add(CommandDef{.name = "caps_bridge_send",
                       .args = {{"pluginId", ArgKind::text}, {"sessionId", ArgKind::text}, {"data", ArgKind::json, false, {}, true}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto session = TRY(context->bridges.find(plugin_id(c), c.get<std::string>("sessionId")));
                         // Checks the target stored with the session, as a send call names no
                         // target of its own.
                         if (auto ok = target_allowed(c, bridge_session_target(*session)); !ok) {
                           // A chip that is switched off or no longer has a grant set loses all
                           // its sessions. Other refusals, such as a single missing capability,
                           // fail this send but leave the sessions open. The grant set is asked
                           // for again because the error code is compared only for the disabled
                           // case.
                           if (ok.error().code == core::ApiErrorCode::moduleDisabled || !plugin_grant_set(c.app(), plugin_id(c)))
                             context->bridges.close_chip(plugin_id(c));
                           return std::unexpected(Failure(ok.error()));
                         }
                         auto reply = TRY(bridge_session_send(*session, c.get<nlohmann::json>("data")));
                         return Reply::json_text(reply.dump());
                       }});
  // Asks for no grants, so a chip that has lost them can still close a session it holds.
  table.add(CommandDef{.name = "caps_bridge_close",
                       .args = {{"pluginId", ArgKind::text}, {"sessionId", ArgKind::text}},
                       .body = [context](CommandCall& c) -> CommandResult {
                         TRY(context->bridges.close(plugin_id(c), c.get<std::string>("sessionId")));
                         return Reply::null();
                       }});
}

}  // namespace novra::app::webint
