#include "src/vault/vault_commands.hpp"

#include <mutex>

#include "novra-stores/vault_cells.hpp"
#include "novra-stores/vault_roots.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/asset_grid.hpp"
#include "src/vault/asset_file.hpp"
#include "src/vault/bake_preview.hpp"
#include "src/vault/asset_query.hpp"
#include "src/vault/asset_reads.hpp"
#include "src/vault/scan_control.hpp"
#include "src/vault/vault_annotations.hpp"
#include "src/vault/vault_import.hpp"
#include "src/vault/vault_roots.hpp"
#include "src/vault/vault_scope_arg.hpp"
#include "src/vault/vault_status.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/vault_scopes.hpp"

namespace novra::app::vault {
namespace {
using core::ApiError;
using core::ApiErrorCode;

constexpr std::string_view kLibraryCapability = "files:library";
const StateSpec kAppState = state_of<AppState>("AppState");

std::unexpected<Failure> fail(ApiError e) { return std::unexpected(Failure(e)); }

// The gate, then the scope: the first refusal is the answer.
std::expected<std::string, ApiError> gated_scope(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, kLibraryCapability));
  return vault_scope_arg(plugin_id);
}

CommandResult answer(const AnnotationResult& r) {
  if (!r) return fail(r.error());
  return Reply::null();
}

core::json::Result<std::uint8_t> read_rating(core::json::ValueRef v) {
  return core::json::Reader<std::uint8_t>::read(v);
}

bool has_library_root(AppState& state, std::string_view scope) {
  SharedCatalog catalog = vault_store_for_scope(*state.shared, scope);
  std::lock_guard lock(catalog->mutex);
  return stores::find_library_root(catalog->value.roots) != nullptr;
}

}  // namespace

void register_artist_vault_commands(CommandTable& table, std::shared_ptr<const VaultHooks> hooks_ptr) {
  if (!hooks_ptr) hooks_ptr = std::make_shared<const VaultHooks>();
  table.add(CommandDef{.name = "caps_files_status",
                       .args = {{"pluginId", ArgKind::text}},
                       .state = kAppState,
                       .body = [hooks_ptr](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         AppState& state = *c.state<AppState>();
                         ensure_scope_library_root(c.app(), state, *hooks_ptr, *scope);
                         return reply_json(vault_status(state, *hooks_ptr, *scope));
                       }});
  table.add(CommandDef{.name = "caps_files_add_root",
                       .args = {{"pluginId", ArgKind::text}, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = [hooks_ptr](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         AppState& state = *c.state<AppState>();
                         const std::string& path = c.get<std::string>("path");
                         auto root = has_library_root(state, *scope)
                                         ? add_content_root(c.app(), state, *hooks_ptr, *scope, path)
                                         : set_scope_library_root(c.app(), state, *hooks_ptr, *scope, path);
                         if (!root) return fail(root.error());
                         if (hooks_ptr->start_sync) hooks_ptr->start_sync(c.app(), *scope);
                         return reply_json(*root);
                       }});
  table.add(CommandDef{.name = "caps_files_remove_root",
                       .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         AppState& state = *c.state<AppState>();
                         std::expected<void, stores::StoreError> removed;
                         {
                           SharedCatalog catalog = vault_store_for_scope(*state.shared, *scope);
                           std::lock_guard lock(catalog->mutex);
                           removed = stores::remove_vault_root(catalog->value, c.get<std::string>("id"));
                         }
                         if (!removed) return fail(core::api_error_not_found(stores::store_error_display(removed.error()), std::nullopt));
                         emit_vault_changed(c.app());
                         return Reply::null();
                       }});
  table.add(CommandDef{.name = "caps_files_set_library_root",
                       .args = {{"pluginId", ArgKind::text}, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = [hooks_ptr](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         AppState& state = *c.state<AppState>();
                         auto root = set_scope_library_root(c.app(), state, *hooks_ptr, *scope, c.get<std::string>("path"));
                         if (!root) return fail(root.error());
                         return reply_json(vault_status(state, *hooks_ptr, *scope));
                       }});
  table.add(CommandDef{.name = "caps_files_scan",
                       .args = {{"pluginId", ArgKind::text},
                                {"rootId", ArgKind::text, true},
                                {"mode", ArgKind::text, true},
                                {"action", ArgKind::text, true}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         std::string action = c.opt<std::string>("action").value_or("start");
                         auto answer = action == "pause"    ? vault_scan_set_paused(*scope, true)
                                       : action == "resume" ? vault_scan_set_paused(*scope, false)
                                                            : vault_scan_request(c.app(), *scope, c.opt<std::string>("rootId"),
                                                                                 c.opt<std::string>("mode") == "indexOnly");
                         if (!answer) return fail(answer.error());
                         return reply_json(*answer);
                       }});
  table.add(CommandDef{.name = "caps_files_list_assets",
                       .args = {{"pluginId", ArgKind::text}, {"query", ArgKind::object, false, decode_with(read_asset_query)}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         return reply_json(
                             vault_list_assets(*c.state<AppState>(), *scope, c.get<core::VaultAssetQuery>("query")));
                       }});
  table.add(CommandDef{.name = "caps_files_list_grid",
                       .args = {{"pluginId", ArgKind::text}, {"query", ArgKind::object, false, decode_with(read_asset_query)}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         return reply_json(
                             vault_list_grid(*c.state<AppState>(), *scope, c.get<core::VaultAssetQuery>("query")));
                       }});
  table.add(CommandDef{.name = "caps_files_set_tags",
                       .args = {{"pluginId", ArgKind::text},
                                {"assetIds", ArgKind::list},
                                {"add", ArgKind::list},
                                {"remove", ArgKind::list}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         TagChange change{c.get<std::vector<std::string>>("assetIds"),
                                          c.get<std::vector<std::string>>("add"),
                                          c.get<std::vector<std::string>>("remove")};
                         return answer(vault_set_tags(c.app(), *c.state<AppState>(), *scope, change));
                       }});
  table.add(CommandDef{.name = "caps_files_update_material",
                       .args = {{"pluginId", ArgKind::text},
                                {"material", ArgKind::object, false, decode_with(stores::read_vault_material)}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         const auto& material = c.get<core::VaultMaterial>("material");
                         auto r = vault_update_material(c.app(), *c.state<AppState>(), *scope, material);
                         if (!r) return fail(r.error());
                         core::json::Writer w(core::json::Style::Compact);
                         stores::write_vault_material(w, material);
                         auto text = std::move(w).finish();
                         if (!text) return std::unexpected(Failure::message(text.error()));
                         return Reply::json_text(std::move(*text));
                       }});
  table.add(CommandDef{.name = "caps_files_set_slots",
                       .args = {{"pluginId", ArgKind::text},
                                {"id", ArgKind::text},
                                {"slots", ArgKind::object, false, decode_with(stores::read_slot_map)}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         return answer(vault_set_slots(c.app(), *c.state<AppState>(), *scope, c.get<std::string>("id"),
                                                       c.get<core::SlotMap>("slots")));
                       }});
  table.add(CommandDef{.name = "caps_files_set_asset_meta",
                       .args = {{"pluginId", ArgKind::text},
                                {"id", ArgKind::text},
                                {"favorite", ArgKind::boolean, true},
                                {"rating", ArgKind::number, true, decode_with(read_rating)},
                                {"description", ArgKind::text, true}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         AssetMeta meta{c.opt<bool>("favorite"), c.opt<std::uint8_t>("rating"),
                                        c.opt<std::string>("description")};
                         return answer(
                             vault_set_asset_meta(c.app(), *c.state<AppState>(), *scope, c.get<std::string>("id"), meta));
                       }});
  table.add(CommandDef{.name = "caps_files_get_merged_state",
                       .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         auto merged = vault_get_merged_state(*c.state<AppState>(), *scope, c.get<std::string>("id"));
                         if (!merged) return Reply::null();
                         return reply_json(*merged);
                       }});
  table.add(CommandDef{.name = "caps_files_get_asset",
                       .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         auto detail = vault_get_asset(*c.state<AppState>(), *scope, c.get<std::string>("id"));
                         if (!detail) return fail(detail.error());
                         return reply_json(*detail);
                       }});
  table.add(CommandDef{.name = "caps_files_file_path",
                       .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         auto location = vault_asset_file_path(*c.state<AppState>(), *scope, c.get<std::string>("id"));
                         if (!location) return fail(location.error());
                         return reply_json(*location);
                       }});
  table.add(CommandDef{.name = "caps_files_read_file",
                       .args = {{"pluginId", ArgKind::text}, {"id", ArgKind::text}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         auto text = vault_read_file(*c.state<AppState>(), *scope, c.get<std::string>("id"));
                         if (!text) return fail(text.error());
                         return reply_json(*text);
                       }});
  table.add(CommandDef{.name = "caps_files_bake_preview",
                       .args = {{"pluginId", ArgKind::text},
                                {"id", ArgKind::text},
                                {"pngBase64", ArgKind::text},
                                {"stats", ArgKind::object, true, decode_with(stores::read_baked_stats)}},
                       .state = kAppState,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         return answer(vault_bake_preview(c.app(), *c.state<AppState>(), *scope, c.get<std::string>("id"),
                                                          c.get<std::string>("pngBase64"),
                                                          c.opt<core::VaultBakedStats>("stats")));
                       }});
  table.add(CommandDef{.name = "caps_files_import_files",
                       .args = {{"pluginId", ArgKind::text}, {"paths", ArgKind::list}, {"separate", ArgKind::boolean, true}},
                       .state = kAppState,
                       .body = [hooks_ptr](CommandCall& c) -> CommandResult {
                         auto scope = gated_scope(c);
                         if (!scope) return fail(scope.error());
                         auto result = vault_import_files(c.app(), *c.state<AppState>(), *hooks_ptr, *scope,
                                                          c.get<std::vector<std::string>>("paths"),
                                                          c.opt<bool>("separate").value_or(false));
                         if (!result) return fail(result.error());
                         return reply_json(*result);
                       }});
}

}  // namespace novra::app::vault
