/*
 * Adds four plugin commands to the command table: three that manage webhooks and one that sends a
 * request to the wiki. Control passes through a fixed chain in each: the capability gate, the
 * signed-in team-server session, a network run, then a reply turned into JSON text or null. The
 * webhook commands get the first two steps from one shared helper, while the wiki command spells
 * them out so that its request checks fall in between. An error at any step ends the command with
 * that error, and nothing after it runs.
 */
#include "novra-core/try.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/name_rules.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/notify.hpp"
#include "novra-webint/bookstack_request.hpp"
#include "novra-webint/team_hooks.hpp"
#include "src/webint/webint_context.hpp"

namespace novra::app::webint {
namespace {

// The chip passes the gate for `capability`, then the team-server session.
std::expected<TeamSession, core::ApiError> gated_session(const CommandCall& c, std::string_view capability) {
  // The gate is asked first, so a chip without the capability gets the gate's error even when
  // nobody is signed in.
  TRY(chip_gate(c.app(), plugin_id(c), capability));
  // The app's state pointer may be null, and the lookup in it may also find nothing; both end in
  // the same "not signed in" error.
  auto state = c.app().state ? c.app().state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::error_not_signed_in_team_server());
  auto session = TRY(plugins::team_server_session(*state));
  return TeamSession{session.baseUrl, session.token};
}

HookEnv hook_env(const WebintContext& context) {
  // The credentials go in as a plain pointer, so the context must outlive the env. The HTTP
  // service is captured by value, and the client with its limit of 30 is built when the run asks
  // for it, not here.
  return HookEnv{context.services.credentials.get(), [http = context.services.http] { return http->timeout(30); }};
}

}  // namespace

// The webhook bodies hold the context by shared_ptr, which keeps it alive as long as the table
// keeps the commands. The wiki body captures nothing and takes its client from the app of the
// call.
void register_team_commands(CommandTable& table, const std::shared_ptr<WebintContext>& context) {
  table.add(CommandDef{.name = "caps_webhooks_register",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         const std::string& name = c.get<std::string>("name");
                         // The name is checked ahead of the gate, so a malformed name answers
                         // invalidArgument even to a chip that lacks the capability.
                         if (!core::valid_name_segment(name))
                           return std::unexpected(core::api_error_invalid_argument("invalid webhook name (1..=128 of [A-Za-z0-9._-])"));
                         auto session = TRY(gated_session(c, "webhooks"));
                         auto made = TRY(webhooks_register_run(hook_env(*context), session, plugin_id(c), name));
                         return Reply::json_text(webhook_registration_json(made));
                       }});
  table.add(CommandDef{.name = "caps_webhooks_list",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto session = TRY(gated_session(c, "webhooks"));
                         auto entries = TRY(webhooks_list_run(hook_env(*context), session, plugin_id(c)));
                         return Reply::json_text(webhook_entries_json(entries));
                       }});
  table.add(CommandDef{.name = "caps_webhooks_revoke",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto session = TRY(gated_session(c, "webhooks"));
                         TRY(webhooks_revoke_run(hook_env(*context), session, plugin_id(c), c.get<std::string>("name")));
                         return Reply::null();
                       }});
  // Synchronous, as the pages expect: the dispatching thread waits for the
  // wiki (at most the client's 30 s).
  table.add(CommandDef{.name = "caps_bookstack_request",
                       .args = {{"pluginId", ArgKind::text}, {"req", ArgKind::json}},
                       .body = [](CommandCall& c) -> CommandResult {
                         // The gate is called directly here and the session is fetched further
                         // down, so a malformed request is reported as such whether or not anyone
                         // is signed in.
                         TRY(chip_gate(c.app(), plugin_id(c), "bookstack"));
                         auto request = bookstack_request_from(c.get<nlohmann::json>("req"));
                         if (!request) return std::unexpected(core::api_error_invalid_argument("bad bookstack request: " + request.error().text));
                         // The path is judged before the session is read, so a refused path ends
                         // the command before a token is at hand.
                         if (!bookstack_path_allowed(request->path)) return std::unexpected(core::api_error_invalid_argument("invalid bookstack path"));
                         // The result is dropped: the call is here for its error, which stops a
                         // request with a method the helper refuses before any session or client
                         // is needed.
                         TRY(bookstack_method(*request));
                         auto state = c.app().state ? c.app().state->get<AppState>() : nullptr;
                         if (!state) return std::unexpected(core::error_not_signed_in_team_server());
                         auto session = TRY(plugins::team_server_session(*state));
                         auto client = TRY(http_of(c.app()).timeout(30));
                         auto reply = TRY(bookstack_request_run(client, TeamSession{session.baseUrl, session.token}, *request));
                         return Reply::json_text(bookstack_reply_json(reply));
                       }});
}

}  // namespace novra::app::webint
