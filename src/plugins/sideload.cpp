#include "src/plugins/sideload.hpp"

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/json_read.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/http_status.hpp"
#include "src/plugins/notify.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "platform/sha256.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

namespace json = core::json;
using core::ApiErrorCode;
using core::api_error_invalid_argument;
using core::api_error_permission_denied;
using novra::plugins::InstallError;

namespace {

core::ApiError denied(std::string text) { return api_error_permission_denied(text); }

json::Result<PackageManifestHead> read_head(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"schemaVersion", "id", "version", "entry"};
  static constexpr std::string_view kEntry[] = {"ui"};
  auto r = TRY(json::Record::open(v, "StagedManifest", kFields));
  PackageManifestHead m;
  m.schemaVersion = TRY(r.required<std::uint32_t>("schemaVersion"));
  m.id = TRY(r.required<std::string>("id"));
  m.version = TRY(r.required<std::string>("version"));
  TRY(r.required_with("entry", [](json::ValueRef e) -> json::Result<std::string> {
    auto er = TRY(json::Record::open(e, "StagedEntry", kEntry));
    return er.required<std::string>("ui");
  }));
  return m;
}

CommandResult sideload_plugin(CommandCall& c) {
  auto chips = TRY(chips_of(c.app()));
  auto state = TRY(app_state_of(c.app()));
  auto session = TRY(team_server_session(*state));
  // The body already runs on the blocking pool.
  TRY(sideload_permission_check(http_of(c.app()), session.baseUrl, session.token));

  const auto& bytes = c.get<std::vector<std::uint8_t>>("bytes");
  auto head = read_package_head(bytes);
  if (!head)
    return std::unexpected(api_error_invalid_argument("not a valid .chip: " + novra::plugins::fmt_install_error(head.error())));
  auto installed = novra::plugins::install_plugin_package(chips->config.roots.sideload, head->id, head->version,
                                                          platform::sha256_hex(bytes), bytes);
  if (!installed) return std::unexpected(core::api_error_io(novra::plugins::fmt_install_error(installed.error())));
  // A sideload replaces the code its loaded back end came from.
  chips->host->unload(head->id);
  plugins_reload_registry(*chips);
  if (c.app().events) emit_engine_event(*c.app().events, event::PluginsChanged{});

  std::lock_guard lock(chips->installed->mutex);
  for (const auto& entry : chips->installed->value) {
    if (entry.id != head->id) continue;
    auto text = json::to_text(novra::plugins::PluginInfo{&entry}, json::Style::Compact);
    if (!text) return std::unexpected(core::api_error_internal(text.error().text));
    return Reply::json_text(std::move(*text));
  }
  return std::unexpected(core::api_error_io("sideloaded " + head->id + " did not register (see status)"));
}

}  // namespace

std::expected<void, core::ApiError> sideload_permission_check(const HttpClients& http, std::string_view server_url, std::string_view token) {
  auto client = TRY(http.timeout(15));
  HttpRequest request;
  request.url = core::trim_trailing_slashes(server_url) + "/v1/me/can-sideload";
  request.headers = {{"Authorization", "Bearer " + std::string(token)}};
  auto response = client.send(request);
  if (!response) return std::unexpected(denied("could not verify sideload permission with the server: " + response.error().message));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(denied("could not verify sideload permission: HTTP " + http_status_text(response->status)));
  auto reply = json::read_text(response->body, json::Reader<nlohmann::json>::read);
  if (!reply) return std::unexpected(denied("malformed can-sideload reply: " + reply.error().text()));
  const auto it = reply->is_object() ? reply->find("canSideload") : reply->end();
  if (!reply->is_object() || it == reply->end() || !it->is_boolean() || !it->get<bool>())
    return std::unexpected(denied(
        "sideloading local chips is not enabled for this account (ask an admin: Studio Admin > Plugins > Sideloading)"));
  return {};
}

std::expected<PackageManifestHead, InstallError> read_package_head(std::span<const std::uint8_t> package) {
  auto text = TRY(novra::plugins::read_package_manifest(package));
  auto head = json::read_text(std::move(text), read_head);
  if (!head) return std::unexpected(InstallError::invalid("manifest.json invalid: " + head.error().text()));
  if (head->schemaVersion != 1)
    return std::unexpected(InstallError::invalid(fmt::format("unsupported schemaVersion {}", head->schemaVersion)));
  return *head;
}

void register_sideload_commands(CommandTable& table) {
  table.add(CommandDef{.name = "sideload_plugin",
                       .args = {{"bytes", ArgKind::bytes}},
                       .runs = Runs::async_blocking,
                       .body = sideload_plugin});
}

}  // namespace novra::app::plugins
