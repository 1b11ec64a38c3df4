// Installing chips from the studio's team server or the cloud's public chip
// store, and removing installed or sideloaded chips.

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/minisign.hpp"
#include "novra-plugins/package.hpp"
#include "src/app/build_constants.hpp"
#include "src/cloud/cloud_hooks.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/http_status.hpp"
#include "novra-plugins/install_source.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text_error.hpp"

namespace novra::app::plugins {

using novra::plugins::install_source;
using novra::plugins::InstallArgs;
using novra::plugins::InstallSource;

namespace {

using core::ApiErrorCode;
using core::api_error_busy;

// Everything one install task needs, held by value because the command that started it has
// returned by the time it runs. `key` is the entry in `installing` that the task must erase at its
// end.
struct InstallJob {
  std::string id, version, sha256;
  InstallSource source;
  TaskProgress task;
  std::string key;
};

// Fetches the whole package into memory. A transport error and any status from 400 to 599 both
// come back as text naming the URL, which run_install shows as the reason for the failure.
std::expected<std::vector<std::uint8_t>, core::TextError> download_package(const HttpClients& http, const InstallSource& source) {
  const bool cloud = source.kind == InstallSource::Kind::cloud;
  // Cloud downloads get a far longer limit than those from a team server.
  auto client = http.timeout(cloud ? 1800 : 30);
  if (!client) return std::unexpected(core::TextError{"building HTTP client: " + client.error().message});
  HttpRequest request;
  request.url = source.url;
  // The bearer token goes only to a team server; a cloud request carries no authorization header.
  if (!cloud) request.headers = {{"Authorization", "Bearer " + source.token}};
  auto response = client->send(request);
  if (!response) return std::unexpected(core::TextError{"downloading " + source.url + ": " + response.error().message});
  if (response->status >= 400 && response->status <= 599)
    return std::unexpected(core::TextError{"downloading " + source.url + ": HTTP status " + http_status_text(response->status)});
  return std::vector<std::uint8_t>(response->body.begin(), response->body.end());
}

// Key and signature each arrive as base64 around a minisign text, so each is decoded first and
// parsed second. The signature is checked against the package bytes exactly as downloaded, and
// each step that fails returns its own message.
std::expected<void, core::TextError> check_cloud_signature(std::string_view public_key_b64,
                                                           std::string_view signature_b64,
                                                           std::span<const std::uint8_t> package) {
  auto key_text = novra::plugins::decode_base64_utf8(public_key_b64);
  if (!key_text) return std::unexpected(core::TextError{"chip signing key is invalid: " + key_text.error().text});
  auto key = novra::plugins::parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(core::TextError{novra::plugins::fmt_install_error(key.error())});
  auto signature_text = novra::plugins::decode_base64_utf8(signature_b64);
  if (!signature_text) return std::unexpected(core::TextError{"chip signature is unreadable: " + signature_text.error().text});
  auto signature = novra::plugins::parse_minisign_signature(*signature_text);
  if (!signature) return std::unexpected(core::TextError{novra::plugins::fmt_install_error(signature.error())});
  if (!novra::plugins::minisign_verify(*key, *signature, package))
    return std::unexpected(core::TextError{"chip signature does not match — refusing to install"});
  return {};
}

void emit_task(const AppHandle& app, const TaskProgress& task) {
  if (app.events) emit_engine_event(*app.events, event::TaskProgressed{task});
}

// The body of the install task: download, signature check for cloud packages, then installation,
// where the first failure skips the rest. Whatever happened, the second half settles the task's
// state, frees the key, announces the result and counts down. `app` is a plain pointer, so the
// handle must outlive the task.
void run_install(const AppHandle* app, std::shared_ptr<ChipsState> chips, InstallJob job) {
  std::optional<std::string> failure;
  bool panicked = false;
  try {
    auto package = download_package(http_of(*app), job.source);
    if (!package) failure = package.error().text;
    // Team-server packages have no signature step; for both kinds the expected sha256 goes to
    // install_plugin_package.
    if (!failure && job.source.kind == InstallSource::Kind::cloud) {
      if (auto checked = check_cloud_signature(chips->config.signing_pubkey, job.source.signature, *package); !checked)
        failure = checked.error().text;
    }
    if (!failure) {
      auto installed = novra::plugins::install_plugin_package(chips->config.roots.installed, job.id, job.version,
                                                              job.sha256, *package);
      if (!installed) failure = novra::plugins::fmt_install_error(installed.error());
    }
  } catch (...) {
    // Catching everything here lets the cleanup below run. Otherwise the key would stay in
    // `installing`, each later try for this version would be told it is already installing, and
    // install_threads would never come down.
    panicked = true;
  }
  TaskProgress& task = job.task;
  if (panicked) {
    task.state = TaskState::failed;
    task.label = "Install of " + job.id + " failed: internal error";
    task.error = "the install task panicked — check logs";
  } else if (failure) {
    task.state = TaskState::failed;
    task.error = *failure;
    task.label = "Install failed: " + *failure;
  } else {
    task.state = TaskState::done;
    task.label = "Installed " + job.id + " " + job.version;
    task.fraction = 1.0f;
  }
  {
    // The key is freed before the final task event, so a page that reacts to a failure by trying
    // again is not refused as busy.
    std::lock_guard lock(chips->installing.mutex);
    chips->installing.value.erase(job.key);
  }
  if (task.state == TaskState::done) {
    // The new version's pages must not talk to the old back end.
    chips->host->unload(job.id);
    // The list is reloaded before PluginsChanged goes out, so whoever asks for it on that event
    // sees the new version.
    plugins_reload_registry(*chips);
    if (app->events) emit_engine_event(*app->events, event::PluginsChanged{});
  }
  emit_task(*app, task);
  chips->install_threads.fetch_sub(1);
}

// The settings are copied under their lock and the endpoint is worked out after its release.
// Without application state the fields stay unset, and cloud_endpoint_from has only the built-in
// endpoint to go by.
std::string configured_cloud_base(const AppHandle& app) {
  cloud::CloudEndpointSettings settings;
  if (auto state = app_state_of(app)) {
    std::lock_guard lock((*state)->shared->settings.mutex);
    settings.cloudUrl = (*state)->shared->settings.value.settings.cloudUrl;
    settings.cloudPublishableKey = (*state)->shared->settings.value.settings.cloudPublishableKey;
  }
  return cloud::cloud_endpoint_from(settings, cloud::built_in_cloud_endpoint()).base_url;
}

// Lists at most two addresses: that of the current session, then the one in the settings without
// its trailing slashes. The same server can appear twice. Without application state the list is
// empty.
std::vector<std::string> configured_team_servers(const AppHandle& app) {
  std::vector<std::string> servers;
  auto state = app_state_of(app);
  if (!state) return servers;
  {
    // The session lock ends with this block, so it is never held together with the settings lock.
    std::lock_guard lock((*state)->server_session->mutex);
    if ((*state)->server_session->value) servers.push_back((*state)->server_session->value->baseUrl);
  }
  std::lock_guard lock((*state)->shared->settings.mutex);
  if (auto url = (*state)->shared->settings.value.settings.serverUrl) servers.push_back(core::trim_trailing_slashes(*url));
  return servers;
}

// Starts an install and replies at once with the running task; the outcome arrives later as a task
// event with the same id.
CommandResult install_plugin(CommandCall& c) {
  auto chips = chips_of(c.app());
  if (!chips) return novra::fail(chips.error());
  InstallArgs args;
  args.id = c.get<std::string>("id");
  args.version = c.get<std::string>("version");
  args.serverUrl = c.opt<std::string>("serverUrl");
  args.token = c.opt<std::string>("token");
  args.downloadPath = c.opt<std::string>("downloadPath");
  args.signature = c.opt<std::string>("signature");
  // The source is settled before the key is reserved, so refused arguments leave nothing to undo.
  auto source = TRY(install_source(args, configured_team_servers(c.app()), configured_cloud_base(c.app())));

  std::string key = args.id + "@" + args.version;
  {
    std::lock_guard lock((*chips)->installing.mutex);
    // Lookup and insert happen under one lock, so of two equal requests at the same moment only
    // one gets through.
    if ((*chips)->installing.value.contains(key)) {
      core::ApiError e = api_error_busy(key + " is already installing");
      // The key is freed when the running install ends, so the caller may ask again.
      e.retryable = true;
      return std::unexpected(std::move(e));
    }
    (*chips)->installing.value.insert(key);
  }
  TaskProgress task{.id = core::new_uuid_string(),
                    .kind = TaskKind::pluginInstall,
                    .label = "Installing " + args.id + "…",
                    .fraction = std::nullopt,
                    .state = TaskState::running,
                    .error = std::nullopt};
  // Sent before the task is started, so the running state cannot arrive after the task's own final
  // event.
  emit_task(c.app(), task);
  InstallJob job{args.id, args.version, c.get<std::string>("sha256"), std::move(source), task, key};
  // The count goes up before the task is spawned, because a quick task could otherwise count down
  // first. If the spawn throws, no task will do the cleanup, so count and key are both taken back
  // here.
  try {
    (*chips)->install_threads.fetch_add(1);
    // On the blocking pool: the runtime's shutdown waits for it.
    tasks_of(c.app()).spawn_blocking(
        [app = &c.app(), chips = *chips, job = std::move(job)]() mutable { run_install(app, chips, std::move(job)); });
  } catch (const std::exception& e) {
    (*chips)->install_threads.fetch_sub(1);
    std::lock_guard lock((*chips)->installing.mutex);
    (*chips)->installing.value.erase(key);
    return std::unexpected(core::api_error_internal(std::string("cannot start the install task: ") + e.what()));
  }
  return reply_json(task);
}

// In either root, whatever its status.
bool chip_on_disk(const ChipsState& chips, std::string_view id) {
  std::lock_guard lock(chips.installed->mutex);
  for (const auto& entry : chips.installed->value)
    if (entry.id == id) return true;
  return false;
}

// Removes the chip's folder from one root only, then unloads its back end and reloads the list. If
// the folder cannot be removed, the function stops there and the chip stays loaded and listed. The
// reply is the new list.
CommandResult remove_chip(CommandCall& c, bool sideloaded) {
  auto chips = TRY(chips_of(c.app()));
  const auto& id = c.get<std::string>("id");
  const auto& root = sideloaded ? chips->config.roots.sideload : chips->config.roots.installed;
  if (auto removed = novra::plugins::remove_plugin_dir(root, id); !removed)
    return std::unexpected(core::api_error_io(novra::plugins::fmt_install_error(removed.error())));
  chips->host->unload(id);
  plugins_reload_registry(*chips);
  // This needs the reloaded list. A chip present in both roots still has a copy after one removal,
  // so its timers go on; the hook runs when the last copy is gone.
  if (chips->on_chip_removed && !chip_on_disk(*chips, id)) chips->on_chip_removed(id);
  if (c.app().events) emit_engine_event(*c.app().events, event::PluginsChanged{});
  return Reply::json_text(chips_describe_all(*chips));
}

}  // namespace

// Both removal commands share remove_chip and differ only in the root. All three run as sync,
// which suits install_plugin because the long work is in the spawned task.
void register_install_commands(CommandTable& table) {
  table.add(CommandDef{.name = "install_plugin",
                       .args = {{"id", ArgKind::text},
                                {"version", ArgKind::text},
                                {"sha256", ArgKind::text},
                                {"serverUrl", ArgKind::text, true},
                                {"token", ArgKind::text, true},
                                {"downloadPath", ArgKind::text, true},
                                {"signature", ArgKind::text, true}},
                       .runs = Runs::sync,
                       .body = install_plugin});
  table.add(CommandDef{.name = "remove_plugin",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) { return remove_chip(c, false); }});
  table.add(CommandDef{.name = "remove_sideloaded_plugin",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) { return remove_chip(c, true); }});
}

}  // namespace novra::app::plugins
