/*
 * Connects the command table to the App MCP server: each handler looks up the managed object from
 * the call's application handle, forwards the arguments to its server and turns the outcome into a
 * reply. A missing object is an internal error for the status and the switch, but the company
 * choice and the bridge reply then do nothing and still answer null.
 */
#include "src/mcp/mcp_commands.hpp"

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/mcp/app_mcp.hpp"

namespace novra::app::mcp {

namespace {

using core::api_error_internal;
using core::api_error_invalid_argument;

CommandResult status_reply(novra::mcp::McpServer& server) {
  return Reply::json_text(novra::mcp::mcp_status_to_json(server.status()));
}

CommandResult agent_mcp_status(CommandCall& c) {
  auto mcp = app_mcp_of(c.app());
  if (!mcp) return std::unexpected(Failure(api_error_internal("McpState is not managed")));
  return status_reply(mcp->server());
}

CommandResult agent_mcp_set_enabled(CommandCall& c) {
  const bool enabled = c.get<bool>("enabled");
  auto mcp = app_mcp_of(c.app());
  if (!mcp) return std::unexpected(Failure(api_error_internal("McpState is not managed")));
  mcp->server().set_enabled(enabled);
  // The status is read after the switch is set, so one call both makes the change and reports the
  // state that follows it.
  return status_reply(mcp->server());
}

CommandResult agent_mcp_connection_json(CommandCall& c) {
  auto mcp = app_mcp_of(c.app());
  std::optional<std::string> text = mcp ? mcp->server().connection_json() : std::nullopt;
  // No managed App MCP and a server without connection data both end here, so the user sees one
  // message for either.
  if (!text)
    return std::unexpected(Failure(api_error_invalid_argument("App MCP is not listening - enable Agent Access and sign in first")));
  return reply_json(*text);
}

CommandResult agent_mcp_set_cloud_company(CommandCall& c) {
  auto mcp = app_mcp_of(c.app());
  if (!mcp) return Reply::null();
  mcp->server().set_cloud_company(c.opt<std::string>("orgId"), c.opt<std::string>("name"), c.opt<std::string>("role"));
  return Reply::null();
}

// The arguments are read only when there is a server to take them. An absent ok or error is passed
// on as none.
CommandResult app_bridge_reply(CommandCall& c) {
  if (auto mcp = app_mcp_of(c.app()))
    mcp->server().bridge_deliver(c.get<std::string>("requestId"), c.opt<nlohmann::json>("ok"), c.opt<std::string>("error"));
  return Reply::null();
}

}  // namespace

// Names and optional marks must agree with the handlers: an argument marked true is read with opt,
// one without the mark with get.
void register_mcp_commands(CommandTable& table) {
  table.add(CommandDef{.name = "agent_mcp_status", .runs = Runs::sync, .body = agent_mcp_status});
  table.add(CommandDef{.name = "agent_mcp_set_enabled",
                       .args = {{"enabled", ArgKind::boolean}},
                       .runs = Runs::sync,
                       .body = agent_mcp_set_enabled});
  table.add(CommandDef{.name = "agent_mcp_connection_json", .runs = Runs::sync, .body = agent_mcp_connection_json});
  table.add(CommandDef{.name = "agent_mcp_set_cloud_company",
                       .args = {{"orgId", ArgKind::text, true}, {"name", ArgKind::text, true}, {"role", ArgKind::text, true}},
                       .runs = Runs::sync,
                       .body = agent_mcp_set_cloud_company});
  table.add(CommandDef{.name = "app_bridge_reply",
                       .args = {{"requestId", ArgKind::text}, {"ok", ArgKind::json, true}, {"error", ArgKind::text, true}},
                       .runs = Runs::sync,
                       .body = app_bridge_reply});
}

}  // namespace novra::app::mcp
