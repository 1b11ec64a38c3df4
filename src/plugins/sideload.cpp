/*
 * Adds the sideload_plugin command, which installs a chip package sent as bytes and answers with
 * the registry's view of it as compact JSON. The permission check with the team server session
 * comes first, so a refused caller's bytes are never parsed or written. After the install, the old
 * back end is unloaded, the registry is reloaded and PluginsChanged goes out, in that order.
 */
#include "novra-plugins/sideload.hpp"

#include "novra-core/json_read.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/notify.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "platform/sha256.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace json = core::json;
using core::ApiErrorCode;
using core::api_error_invalid_argument;
using novra::plugins::read_package_head;
using novra::plugins::sideload_permission_check;

namespace {

CommandResult sideload_plugin(CommandCall& c) {
  auto chips = TRY(chips_of(c.app()));
  auto state = TRY(app_state_of(c.app()));
  auto session = TRY(team_server_session(*state));
  // The body already runs on the blocking pool.
  TRY(sideload_permission_check(http_of(c.app()), session.baseUrl, session.token));

  const auto& bytes = c.get<std::vector<std::uint8_t>>("bytes");
  auto head = read_package_head(bytes);
  // A package whose head can't be read is the caller's invalid argument, while a failed install
  // below is an I/O error.
  if (!head)
    return std::unexpected(api_error_invalid_argument("not a valid .chip: " + novra::plugins::fmt_install_error(head.error())));
  auto installed = novra::plugins::install_plugin_package(chips->config.roots.sideload, head->id, head->version,
                                                          platform::sha256_hex(bytes), bytes);
  if (!installed) return std::unexpected(core::api_error_io(novra::plugins::fmt_install_error(installed.error())));
  // A sideload replaces the code its loaded back end came from.
  chips->host->unload(head->id);
  plugins_reload_registry(*chips);
  if (c.app().events) emit_engine_event(*c.app().events, event::PluginsChanged{});

  // Locked only for the search, after the reload has filled the list. PluginInfo points at the
  // entry, so the text is made before the lock is released.
  std::lock_guard lock(chips->installed->mutex);
  for (const auto& entry : chips->installed->value) {
    if (entry.id != head->id) continue;
    auto text = json::to_text(novra::plugins::PluginInfo{&entry}, json::Style::Compact);
    if (!text) return std::unexpected(core::api_error_internal(text.error().text));
    return Reply::json_text(std::move(*text));
  }
  // Reached when the install succeeded but the reloaded registry lists no such id; the installed
  // files stay.
  return std::unexpected(core::api_error_io("sideloaded " + head->id + " did not register (see status)"));
}

}  // namespace

void register_sideload_commands(CommandTable& table) {
  table.add(CommandDef{.name = "sideload_plugin",
                       .args = {{"bytes", ArgKind::bytes}},
                       .runs = Runs::async_blocking,
                       // A package has no size limit of its own: the endpoint's largest.
                       .body_cap = {512ull << 20},
                       .body = sideload_plugin});
}

}  // namespace novra::app::plugins
