#include "src/caps/tools_commands.hpp"

#include "src/app/chip_gate.hpp"
#include "novra-core/path_text.hpp"
#include "novra-media/fernhall_status.hpp"
#include "novra-media/media_tools.hpp"
#include "novra-media/studio_scripts.hpp"
#include "novra-media/team_server_json.hpp"
#include "novra-media/tools_catalog.hpp"
#include "src/caps/tool_clients.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/notify.hpp"

namespace novra::app::caps {

using media::fernhall_places;
using media::fernhall_root_arg;
using media::fernhall_setup;
using media::fernhall_setup_script;
using media::fernhall_status;
using media::builtin_tools;
using media::catalog_slug_is_valid;
using media::tools_catalog;
using media::tools_install_builtin;
using media::tools_install_catalog;
using media::tools_run_script;
namespace {

struct SetupLaunched {
  bool launched = true;
  std::string path;
};
void write_json(core::json::Writer& w, const SetupLaunched& r) {
  w.begin_object().member("launched", r.launched).member("path", r.path).end_object();
}

template <typename T>
CommandResult answer(const std::expected<T, core::ApiError>& r) {
  if (!r) return std::unexpected(Failure(r.error()));
  return reply_json(*r);
}

// The chip's gate, then the team-server session its call goes to.
std::expected<ServerSession, core::ApiError> gate_server_session(CommandCall& c, std::string_view capability) {
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), capability));
  auto state = c.app().state ? c.app().state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("the application state is not running"));
  return plugins::team_server_session(*state);
}

CommandResult catalog(CommandCall& c) {
  auto grants = plugin_grant_set(c.app(), c.get<std::string>("pluginId")).value_or(std::set<std::string>{});
  return reply_json(tools_catalog(grants, builtin_tools()));
}

CommandResult install(CommandCall& c) {
  const std::string& name = c.get<std::string>("name");
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "tools:install:" + name); !gate)
    return std::unexpected(Failure(gate.error()));
  return answer(tools_install_builtin(name, builtin_tools(), progress_on(c.get<shell::Channel>("onProgress")),
                                      tasks_of(c.app()).runtime(), installer_http_client(c.app().http)));
}

CommandResult install_catalog(CommandCall& c) {
  auto session = gate_server_session(c, "tools:catalog");
  if (!session) return std::unexpected(Failure(session.error()));
  const std::string& name = c.get<std::string>("name");
  if (!catalog_slug_is_valid(name))
    return std::unexpected(Failure(core::api_error_invalid_argument("'" + name + "' is not a valid tool name")));
  return answer(tools_install_catalog(http_of(c.app()), *session, name, progress_on(c.get<shell::Channel>("onProgress")),
                                      tasks_of(c.app()).runtime(), installer_http_client(c.app().http)));
}

CommandResult run_script(CommandCall& c) {
  auto session = gate_server_session(c, "tools:scripts");
  if (!session) return std::unexpected(Failure(session.error()));
  const std::string& name = c.get<std::string>("name");
  if (!catalog_slug_is_valid(name))
    return std::unexpected(Failure(core::api_error_invalid_argument("'" + name + "' is not a valid script name")));
  return answer(tools_run_script(http_of(c.app()), *session, name, tasks_of(c.app()).runtime()));
}

CommandResult fernhall_status_command(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "tools:fernhall"); !gate)
    return std::unexpected(Failure(gate.error()));
  auto root = fernhall_root_arg(c.get<std::string>("root"));
  if (!root) return std::unexpected(Failure(root.error()));
  return reply_json(fernhall_status(*root, fernhall_places()));
}

CommandResult fernhall_setup_command(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "tools:fernhall"); !gate)
    return std::unexpected(Failure(gate.error()));
  auto script = fernhall_setup(fernhall_setup_script(), tasks_of(c.app()).runtime());
  if (!script) return std::unexpected(Failure(script.error()));
  return reply_json(SetupLaunched{true, core::path_text(*script)});
}

}  // namespace

void register_tools_commands(CommandTable& table) {
  table.add(CommandDef{.name = "caps_tools_catalog", .args = {{"pluginId", ArgKind::text}}, .runs = Runs::async, .body = catalog});
  table.add(CommandDef{.name = "caps_tools_install",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}, {"onProgress", ArgKind::channel}},
                       .runs = Runs::async_blocking,
                       .body = install});
  table.add(CommandDef{.name = "caps_tools_install_catalog",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}, {"onProgress", ArgKind::channel}},
                       .runs = Runs::async_blocking,
                       .body = install_catalog});
  table.add(CommandDef{.name = "caps_tools_run_script",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = run_script});
  table.add(CommandDef{.name = "caps_tools_fernhall_status",
                       .args = {{"pluginId", ArgKind::text}, {"root", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = fernhall_status_command});
  table.add(CommandDef{.name = "caps_tools_fernhall_setup",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = fernhall_setup_command});
}

}  // namespace novra::app::caps
