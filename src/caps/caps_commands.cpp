#include "src/caps/caps_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/chip_backup.hpp"
#include "novra-caps/chip_secrets.hpp"
#include "novra-caps/data_store.hpp"
#include "novra-caps/file_roots.hpp"
#include "novra-caps/gate.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-plugins/plugin_host.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/app/file_dialogs.hpp"
#include "novra-core/path_text.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app::caps {
namespace {
using core::ApiError;
using core::ApiErrorCode;

const StateSpec kAppState = state_of<AppState>("AppState");


const std::string& plugin_id(CommandCall& c) { return c.get<std::string>("pluginId"); }

// The application state, for commands that take the application handle
// rather than a declared state.
std::shared_ptr<AppState> app_state(CommandCall& c) {
  if (auto declared = c.state<AppState>()) return declared;
  return c.app().state ? c.app().state->get<AppState>() : nullptr;
}

std::shared_ptr<novra::caps::MessageBus> bus_of(CommandCall& c) {
  auto state = app_state(c);
  return state && state->plugin_host ? state->plugin_host->bus() : nullptr;
}

// Chip secrets and the store they live in, alive as long as the commands.
struct SecretsHolder {
  SecretsHolder(std::shared_ptr<platform::CredentialStore> s, std::function<void(std::string_view)> remember)
      : store(std::move(s)), secrets(*store, stores::plugins_data_dir(), std::move(remember)) {}
  std::shared_ptr<platform::CredentialStore> store;
  novra::caps::ChipSecrets secrets;
};

// The document store's own check: installed, and "data:doc" granted.
std::expected<void, ApiError> data_doc_access_check(const AppState& state, std::string_view id) {
  auto chip = find_installed_chip(state, id);
  if (!chip) return std::unexpected(novra::caps::error_not_installed(id));
  if (!chip->manifest || !plugins::plugin_effective_grants(*chip->manifest).contains("data:doc"))
    return std::unexpected(core::api_error_permission_denied(fmt::format("plugin '{}' did not declare the data:doc capability", id)));
  return {};
}

ApiError from_cap_error(const novra::caps::CapError& e) {
  if (e.kind == novra::caps::CapError::Kind::Denied) return core::api_error_invalid_argument(novra::caps::fmt_cap_error(e));
  // A document that cannot be read or written is a file error, as the other stores answer it.
  if (e.kind == novra::caps::CapError::Kind::Io) return core::api_error_io(novra::caps::fmt_cap_error(e));
  return core::api_error_internal(novra::caps::fmt_cap_error(e));
}

std::vector<novra::caps::DeclaredRoot> declared_roots(const plugins::InstalledPlugin& chip) {
  std::vector<novra::caps::DeclaredRoot> out;
  if (chip.manifest && chip.manifest->capabilities)
    for (const auto& r : chip.manifest->capabilities->fsRoots) out.push_back({r.alias, r.prompt});
  return out;
}

std::vector<novra::caps::FsRootInfo> roots_list(const AppState& state, std::string_view id) {
  auto chip = find_installed_chip(state, id);
  if (!chip) return {};
  return novra::caps::plugin_roots_list(id, declared_roots(*chip));
}

// Chips write the program's reserved collections only through the program.
std::expected<void, ApiError> writable_collection(std::string_view collection) {
  if (novra::caps::reserved_collection(collection))
    return std::unexpected(core::api_error_invalid_argument(fmt::format("collection '{}' is reserved for the program", collection)));
  return {};
}

void register_bus(CommandTable& table, const std::shared_ptr<CapsServices>& services) {
  table.add(CommandDef{.name = "caps_bus_publish",
                       .args = {{"pluginId", ArgKind::text}, {"topic", ArgKind::text}, {"payload", ArgKind::json, false, {}, true}},
                       .body = [services](CommandCall& c) -> CommandResult {
                         const std::string& topic = c.get<std::string>("topic");
                         TRY(chip_gate(c.app(), plugin_id(c), "bus:pub:" + topic));
                         auto bus = bus_of(c);
                         if (!bus) return Reply::null();
                         const nlohmann::json& payload = c.get<nlohmann::json>("payload");
                         for (const auto& to : bus->publish_message(plugin_id(c), topic, payload))
                           if (services->deliver_bus_event) services->deliver_bus_event(to, novra::caps::BusMessage{topic, plugin_id(c), payload});
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_bus_subscribe",
                       .args = {{"pluginId", ArgKind::text}, {"topic", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         const std::string& topic = c.get<std::string>("topic");
                         TRY(chip_gate(c.app(), plugin_id(c), "bus:sub:" + topic));
                         if (auto bus = bus_of(c)) bus->subscribe_topic(plugin_id(c), topic);
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_bus_unsubscribe",
                       .args = {{"pluginId", ArgKind::text}, {"topic", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         if (!find_installed_chip(*c.state<AppState>(), plugin_id(c))) return novra::fail(novra::caps::error_not_installed(plugin_id(c)));
                         if (auto bus = bus_of(c)) bus->unsubscribe_topic(plugin_id(c), c.get<std::string>("topic"));
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_bus_offer",
                       .args = {{"pluginId", ArgKind::text}, {"datasetId", ArgKind::text}, {"blobId", ArgKind::text}, {"meta", ArgKind::json, false, {}, true}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         const std::string& dataset = c.get<std::string>("datasetId");
                         TRY(chip_gate(c.app(), plugin_id(c), "bus:serve:" + dataset));
                         if (auto bus = bus_of(c))
                           bus->offer_dataset(plugin_id(c), dataset, c.get<std::string>("blobId"), c.get<nlohmann::json>("meta"));
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_bus_pull",
                       .args = {{"pluginId", ArgKind::text}, {"source", ArgKind::text}, {"datasetId", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         const std::string& source = c.get<std::string>("source");
                         TRY(chip_gate(c.app(), plugin_id(c), "bus:rpc:" + source));
                         auto bus = bus_of(c);
                         auto offer = bus ? bus->pull_dataset(source, c.get<std::string>("datasetId")) : std::nullopt;
                         if (!offer) return Reply::null();
                         return Reply::json_text(novra::caps::compact_json({{"blobId", offer->blobId}, {"meta", offer->meta}}));
                       }});
}

void register_data(CommandTable& table) {
  auto key_args = std::vector<ArgSpec>{{"pluginId", ArgKind::text}, {"collection", ArgKind::text}, {"id", ArgKind::text}};
  table.add(CommandDef{.name = "caps_data_get", .args = key_args, .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(data_doc_access_check(*c.state<AppState>(), plugin_id(c)));
                         auto doc = novra::caps::data_store_get(stores::plugins_data_dir(), plugin_id(c), c.get<std::string>("collection"),
                                                         c.get<std::string>("id"));
                         if (!doc) return novra::fail(from_cap_error(doc.error()));
                         return Reply::json_text(*doc ? novra::caps::compact_json(**doc) : "null");
                       }});
  table.add(CommandDef{.name = "caps_data_put",
                       .args = {{"pluginId", ArgKind::text}, {"collection", ArgKind::text}, {"id", ArgKind::text}, {"body", ArgKind::json, false, {}, true}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(data_doc_access_check(*c.state<AppState>(), plugin_id(c)));
                         TRY(writable_collection(c.get<std::string>("collection")));
                         auto put = novra::caps::data_store_put(stores::plugins_data_dir(), plugin_id(c), c.get<std::string>("collection"),
                                                         c.get<std::string>("id"), c.get<nlohmann::json>("body"));
                         if (!put) return novra::fail(from_cap_error(put.error()));
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_data_del", .args = key_args, .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(data_doc_access_check(*c.state<AppState>(), plugin_id(c)));
                         TRY(writable_collection(c.get<std::string>("collection")));
                         auto removed = novra::caps::data_store_delete(stores::plugins_data_dir(), plugin_id(c),
                                                                c.get<std::string>("collection"), c.get<std::string>("id"));
                         if (!removed) return novra::fail(from_cap_error(removed.error()));
                         return Reply::json_text(*removed ? "true" : "false");
                       }});
  table.add(CommandDef{.name = "caps_data_query",
                       .args = {{"pluginId", ArgKind::text}, {"collection", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(data_doc_access_check(*c.state<AppState>(), plugin_id(c)));
                         auto docs = novra::caps::data_store_query(stores::plugins_data_dir(), plugin_id(c), c.get<std::string>("collection"));
                         if (!docs) return novra::fail(from_cap_error(docs.error()));
                         return Reply::json_text(novra::caps::serialize_data_docs(*docs));
                       }});
}

void register_roots(CommandTable& table, const std::shared_ptr<CapsServices>& services) {
  table.add(CommandDef{.name = "caps_list_roots", .args = {{"pluginId", ArgKind::text}}, .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         return reply_json(roots_list(*c.state<AppState>(), plugin_id(c)));
                       }});
  // Binding is the user's act: a chip's page gets the folder the user picks
  // in the program's own dialog, which only starts at the path it names.
  // The dialog holds a blocking-pool thread while it is open.
  table.add(CommandDef{.name = "caps_bind_root",
                       .args = {{"pluginId", ArgKind::text}, {"alias", ArgKind::text}, {"path", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [services](CommandCall& c) -> CommandResult {
                         auto shared_state = app_state(c);
                         if (!shared_state) return novra::fail(novra::caps::error_not_installed(plugin_id(c)));
                         const AppState& state = *shared_state;
                         auto chip = find_installed_chip(state, plugin_id(c));
                         if (!chip)
                           return novra::fail(core::api_error_plugin_failed(fmt::format("plugin '{}' is not installed / not compatible", plugin_id(c))));
                         if (!chip->manifest) return novra::fail(core::api_error_plugin_failed("plugin has no manifest"));
                         const auto declared = declared_roots(*chip);
                         const std::string& alias = c.get<std::string>("alias");
                         std::string folder = c.get<std::string>("path");
                         if (c.who().klass == CallerClass::chip) {
                           if (std::none_of(declared.begin(), declared.end(), [&](const auto& d) { return d.alias == alias; }))
                             return novra::fail(core::api_error_invalid_argument(fmt::format("plugin '{}' does not declare fs root '{}'", plugin_id(c), alias)));
                           auto picked = TRY(dialog_pick_folder_from(c.app(), folder));
                           if (!picked)
                             return novra::fail(core::api_error_invalid_state(fmt::format("no folder was chosen for fs root '{}'", alias)));
                           folder = core::path_text(*picked);
                         }
                         TRY(novra::caps::plugin_roots_store(plugin_id(c), declared, alias, folder));
                         if (services->unload_chip) services->unload_chip(plugin_id(c));
                         return reply_json(roots_list(state, plugin_id(c)));
                       }});
}

void register_secrets(CommandTable& table, const std::shared_ptr<SecretsHolder>& holder) {
  auto gated = [](CommandCall& c) { return chip_gate(c.app(), plugin_id(c), "secrets"); };
  novra::caps::ChipSecrets* secrets = &holder->secrets;
  table.add(CommandDef{.name = "caps_secrets_set",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}, {"value", ArgKind::text}},
                       .state = kAppState,
                       .body = [holder, secrets, gated](CommandCall& c) -> CommandResult {
                         TRY(gated(c));
                         TRY(secrets->set(plugin_id(c), c.get<std::string>("name"), c.get<std::string>("value")));
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_secrets_has", .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .state = kAppState,
                       .body = [holder, secrets, gated](CommandCall& c) -> CommandResult {
                         TRY(gated(c));
                         auto has = TRY(secrets->has(plugin_id(c), c.get<std::string>("name")));
                         return Reply::json_text(has ? "true" : "false");
                       }});
  table.add(CommandDef{.name = "caps_secrets_list", .args = {{"pluginId", ArgKind::text}}, .state = kAppState,
                       .body = [holder, secrets, gated](CommandCall& c) -> CommandResult {
                         TRY(gated(c));
                         return reply_json(secrets->list(plugin_id(c)));
                       }});
  table.add(CommandDef{.name = "caps_secrets_delete", .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .state = kAppState,
                       .body = [holder, secrets, gated](CommandCall& c) -> CommandResult {
                         TRY(gated(c));
                         TRY(secrets->remove(plugin_id(c), c.get<std::string>("name")));
                         return Reply::null();
                       }});
}

void register_backup(CommandTable& table) {
  table.add(CommandDef{.name = "caps_backup_export", .args = {{"pluginId", ArgKind::text}}, .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(chip_gate(c.app(), plugin_id(c), "backup"));
                         auto out = TRY(novra::caps::backup_export(stores::plugins_data_dir(), plugin_id(c), core::now_unix_ms()));
                         return Reply::json_text(novra::caps::backup_export_json(out));
                       }});
  table.add(CommandDef{.name = "caps_backup_restore", .args = {{"pluginId", ArgKind::text}, {"blobId", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(chip_gate(c.app(), plugin_id(c), "backup"));
                         auto out = TRY(novra::caps::backup_restore(stores::plugins_data_dir(), plugin_id(c), c.get<std::string>("blobId")));
                         return Reply::json_text(novra::caps::backup_restore_json(out));
                       }});
}

}  // namespace

void register_caps_commands(CommandTable& table, CapsServices services) {
  auto shared = std::make_shared<CapsServices>(std::move(services));
  table.add(CommandDef{.name = "caps_version", .args = {{"ns", ArgKind::text}}, .body = [](CommandCall& c) -> CommandResult {
                         return reply_json(novra::caps::caps_version(c.get<std::string>("ns")));
                       }});
  register_bus(table, shared);
  register_data(table);
  register_roots(table, shared);
  if (shared->credentials) {
    auto holder = std::make_shared<SecretsHolder>(shared->credentials, shared->remember_secret);
    register_secrets(table, holder);
  }
  register_backup(table);
}

}  // namespace novra::app::caps
