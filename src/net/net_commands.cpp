/*
 * Implements the commands that report the tunnel's state, import or remove its WireGuard
 * configuration, and switch it on or off. Each works on the NetHost held in the application state;
 * those that change something store the on/off preference, start or stop the service and publish
 * the relay file, and on success all of them answer with a fresh status snapshot. The host may
 * exist without a service, in which case an import only stores the configuration and asks for a
 * restart.
 */
#include "src/net/net_commands.hpp"

#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"
#include "novra-net/conf_parse.hpp"
#include "novra-stores/paths.hpp"
#include "platform/regular_file.hpp"
#include "src/app/file_dialogs.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/net/net_service_start.hpp"
#include "src/net/net_status.hpp"
#include "src/net/relay_file.hpp"

namespace novra::app::net {
namespace {

namespace vpn = novra::net;

// A configuration file is a few hundred bytes; anything this large is not one.
constexpr std::uint64_t kConfFileLimit = 1024 * 1024;

// Passes the error on as a structured record, so the caller can read its fields instead of
// matching text.
CommandResult failed(const vpn::NetError& error) {
  return std::unexpected(Failure::record(nlohmann::json::parse(vpn::net_error_to_json(error).dump())));
}

// May give null; each caller turns that into a not_configured error. net_status has no such check
// and names the state in its registration instead.
std::shared_ptr<NetHost> host_of(CommandCall& c) { return c.app().state->get<NetHost>(); }

CommandResult net_status(CommandCall& c) { return Reply::json_text(net_status_snapshot(*c.state<NetHost>()).dump()); }

// Everything that can reject the file, from reading it to building the gateway targets, comes
// before the save, so a bad file leaves the stored configuration as it was.
CommandResult net_import_conf(CommandCall& c) {
  auto host = host_of(c);
  if (!host) return failed(vpn::NetError::not_configured());
  bool delete_file = c.get<bool>("deleteFile");
  auto picked = dialog_pick_file(c.app(), {shell::FileFilter{"WireGuard config", {"conf"}}});
  if (!picked) return std::unexpected(Failure(picked.error()));
  // Closing the dialog without a choice is not an error and answers null.
  if (!*picked) return Reply::null();
  const std::filesystem::path& path = **picked;

  auto text = platform::read_regular_file(path, platform::LinkPolicy::follow, kConfFileLimit);
  if (!text) return failed(vpn::NetError::conf_invalid("can't read the file: " + text.error().text()));
  // Checked before parsing because text from the file may end up in the JSON answer, and
  // nlohmann's dump throws on invalid UTF-8.
  if (!core::valid_utf8(*text)) return failed(vpn::NetError::conf_invalid("can't read the file: not UTF-8 text"));
  auto parsed = vpn::parse_tunnel_conf(*text);
  if (!parsed) return failed(parsed.error());
  // A running gateway routes by the new configuration's ranges from now on,
  // not by those it started with.
  std::optional<vpn::GatewayTargets> targets;
  if (host->service) {
    auto built = vpn::gateway_build_targets(parsed->config.allowedIPs, host->server_url());
    if (!built) return failed(built.error());
    targets = std::move(*built);
  }
  if (auto saved = host->keys.save(parsed->config); !saved) return failed(saved.error());
  // The file goes only after its contents are saved. A failed deletion is ignored, since the
  // import itself has succeeded.
  if (delete_file) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  vpn::save_tunnel_prefs(stores::data_root(), true);
  if (!host->service) {
    host->restart_required = true;
  } else {
    host->set_allowed_ips(parsed->config.allowedIPs);
    // The gateway gets its new targets before the tunnel is started, so traffic through the new
    // tunnel is not routed by the old ranges.
    vpn::gateway_set_target(*host->service->gateway(), std::move(*targets));
    if (auto started = net_service_start(*host, true); !started) return failed(started.error());
    publish_dcc_relay_file(*host);
  }
  nlohmann::ordered_json answer;
  answer["summary"] = vpn::tunnel_config_view_to_json(vpn::tunnel_config_view(parsed->config));
  answer["warnings"] = parsed->warnings;
  answer["view"] = net_status_snapshot(*host);
  return Reply::json_text(answer.dump());
}

CommandResult net_remove_conf(CommandCall& c) {
  auto host = host_of(c);
  if (!host) return failed(vpn::NetError::not_configured());
  // The preference is cleared and the service stopped before the keys are removed. If the stop
  // fails, the command returns early and the stored configuration stays.
  vpn::save_tunnel_prefs(stores::data_root(), false);
  if (auto stopped = net_service_start(*host, false); !stopped) return failed(stopped.error());
  if (auto removed = host->keys.remove(); !removed) return failed(removed.error());
  publish_dcc_relay_file(*host);
  if (host->service) host->restart_required = true;
  return Reply::json_text(net_status_snapshot(*host).dump());
}

CommandResult net_set_enabled(CommandCall& c) {
  auto host = host_of(c);
  if (!host) return failed(vpn::NetError::not_configured());
  bool enabled = c.get<bool>("enabled");
  vpn::save_tunnel_prefs(stores::data_root(), enabled);
  auto started = net_service_start(*host, enabled);
  // Published whether or not the start succeeded, so the relay file follows the actual state; the
  // error is returned only afterwards. The preference above is also kept after a failed start.
  publish_dcc_relay_file(*host);
  auto snapshot = net_status_snapshot(*host);
  if (!started) return failed(started.error());
  return Reply::json_text(snapshot.dump());
}

}  // namespace

void register_net_commands(CommandTable& table) {
  table.add(CommandDef{.name = "net_status", .state = state_of<NetHost>("NetHost"), .runs = Runs::sync, .body = net_status});
  // Registered as blocking because the command waits for the user in a file dialog.
  table.add(CommandDef{.name = "net_import_conf",
                       .args = {{"deleteFile", ArgKind::boolean}},
                       .runs = Runs::async_blocking,
                       .body = net_import_conf});
  table.add(CommandDef{.name = "net_remove_conf", .runs = Runs::async, .body = net_remove_conf});
  table.add(CommandDef{.name = "net_set_enabled",
                       .args = {{"enabled", ArgKind::boolean}},
                       .runs = Runs::async,
                       .body = net_set_enabled});
}

}  // namespace novra::app::net
