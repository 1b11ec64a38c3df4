#include "src/vault/vault_commands.hpp"

#include <mutex>

#include "novra-core/try.hpp"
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

// The gate, then the scope: the first refusal is the answer.
std::expected<std::string, ApiError> gated_scope(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, kLibraryCapability));
  return vault_scope_arg(plugin_id);
}

core::json::Result<std::uint8_t> read_rating(core::json::ValueRef v) {
  return core::json::Reader<std::uint8_t>::read(v);
}

bool has_library_root(AppState& state, std::string_view scope) {
  SharedCatalog catalog = vault_store_for_scope(*state.shared, scope);
  std::lock_guard lock(catalog->mutex);
  return stores::find_library_root(catalog->value.roots) != nullptr;
}

CommandResult files_status(CommandCall& c, const VaultHooks& hooks) {
  std::string scope = TRY(gated_scope(c));
  AppState& state = *c.state<AppState>();
  ensure_scope_library_root(c.app(), state, hooks, scope);
  return reply_json(vault_status(c.app(), state, hooks, scope));
}

CommandResult files_add_root(CommandCall& c, const VaultHooks& hooks) {
  std::string scope = TRY(gated_scope(c));
  AppState& state = *c.state<AppState>();
  const std::string& path = c.get<std::string>("path");
  stores::VaultRoot root = TRY(has_library_root(state, scope) ? add_content_root(c.app(), state, hooks, scope, path)
                                                              : set_scope_library_root(c.app(), state, hooks, scope, path));
  if (hooks.start_sync) hooks.start_sync(c.app(), scope);
  return reply_json(root);
}

CommandResult files_remove_root(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  AppState& state = *c.state<AppState>();
  std::expected<void, stores::StoreError> removed;
  {
    SharedCatalog catalog = vault_store_for_scope(*state.shared, scope);
    std::lock_guard lock(catalog->mutex);
    removed = stores::remove_vault_root(catalog->value, c.get<std::string>("id"));
  }
  if (!removed) return std::unexpected(Failure(core::api_error_not_found(stores::store_error_display(removed.error()), std::nullopt)));
  emit_vault_changed(c.app());
  return Reply::null();
}

CommandResult files_set_library_root(CommandCall& c, const VaultHooks& hooks) {
  std::string scope = TRY(gated_scope(c));
  AppState& state = *c.state<AppState>();
  TRY(set_scope_library_root(c.app(), state, hooks, scope, c.get<std::string>("path")));
  return reply_json(vault_status(c.app(), state, hooks, scope));
}

CommandResult files_scan(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  std::string action = c.opt<std::string>("action").value_or("start");
  auto answer = TRY(action == "pause"    ? vault_scan_set_paused(c.app(), scope, true)
                    : action == "resume" ? vault_scan_set_paused(c.app(), scope, false)
                                         : vault_scan_request(c.app(), scope, c.opt<std::string>("rootId"),
                                                              c.opt<std::string>("mode") == "indexOnly"));
  return reply_json(answer);
}

CommandResult files_list_assets(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(vault_list_assets(*c.state<AppState>(), scope, c.get<core::VaultAssetQuery>("query")));
}

CommandResult files_list_grid(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(vault_list_grid(*c.state<AppState>(), scope, c.get<core::VaultAssetQuery>("query")));
}

CommandResult files_set_tags(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  TagChange change{c.get<std::vector<std::string>>("assetIds"), c.get<std::vector<std::string>>("add"),
                   c.get<std::vector<std::string>>("remove")};
  TRY(vault_set_tags(c.app(), *c.state<AppState>(), scope, change));
  return Reply::null();
}

CommandResult files_update_material(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  const auto& material = c.get<core::VaultMaterial>("material");
  TRY(vault_update_material(c.app(), *c.state<AppState>(), scope, material));
  core::json::Writer w(core::json::Style::Compact);
  stores::write_vault_material(w, material);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(Failure::message(text.error().text));
  return Reply::json_text(std::move(*text));
}

CommandResult files_set_slots(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  TRY(vault_set_slots(c.app(), *c.state<AppState>(), scope, c.get<std::string>("id"), c.get<core::SlotMap>("slots")));
  return Reply::null();
}

CommandResult files_set_asset_meta(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  AssetMeta meta{c.opt<bool>("favorite"), c.opt<std::uint8_t>("rating"), c.opt<std::string>("description")};
  TRY(vault_set_asset_meta(c.app(), *c.state<AppState>(), scope, c.get<std::string>("id"), meta));
  return Reply::null();
}

CommandResult files_get_merged_state(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  auto merged = vault_get_merged_state(*c.state<AppState>(), scope, c.get<std::string>("id"));
  if (!merged) return Reply::null();
  return reply_json(*merged);
}

CommandResult files_get_asset(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(vault_get_asset(*c.state<AppState>(), scope, c.get<std::string>("id"))));
}

CommandResult files_file_path(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(vault_asset_file_path(*c.state<AppState>(), scope, c.get<std::string>("id"))));
}

CommandResult files_read_file(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(vault_read_file(*c.state<AppState>(), scope, c.get<std::string>("id"))));
}

CommandResult files_bake_preview(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  TRY(vault_bake_preview(c.app(), *c.state<AppState>(), scope, c.get<std::string>("id"), c.get<std::string>("pngBase64"),
                         c.opt<core::VaultBakedStats>("stats")));
  return Reply::null();
}

CommandResult files_import_files(CommandCall& c, const VaultHooks& hooks) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(vault_import_files(c.app(), *c.state<AppState>(), hooks, scope,
                                           c.get<std::vector<std::string>>("paths"),
                                           c.opt<bool>("separate").value_or(false))));
}

}  // namespace

void register_artist_vault_commands(CommandTable& table, std::shared_ptr<const VaultHooks> hooks_ptr) {
  if (!hooks_ptr) hooks_ptr = std::make_shared<const VaultHooks>();
  // The commands that start scans or syncs keep the hooks alive with them.
  auto with_hooks = [hooks_ptr](CommandResult (*body)(CommandCall&, const VaultHooks&)) -> CommandBody {
    return [hooks_ptr, body](CommandCall& c) { return body(c, *hooks_ptr); };
  };
  const ArgSpec plugin{"pluginId", ArgKind::text};
  const ArgSpec id{"id", ArgKind::text};
  const ArgSpec query{"query", ArgKind::object, false, decode_with(read_asset_query)};
  table.add(CommandDef{.name = "caps_files_status",
                       .args = {plugin},
                       .state = kAppState,
                       .body = with_hooks(files_status)});
  table.add(CommandDef{.name = "caps_files_add_root",
                       .args = {plugin, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = with_hooks(files_add_root)});
  table.add(CommandDef{.name = "caps_files_remove_root",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_remove_root});
  table.add(CommandDef{.name = "caps_files_set_library_root",
                       .args = {plugin, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = with_hooks(files_set_library_root)});
  table.add(CommandDef{.name = "caps_files_scan",
                       .args = {plugin,
                                {"rootId", ArgKind::text, true},
                                {"mode", ArgKind::text, true},
                                {"action", ArgKind::text, true}},
                       .state = kAppState,
                       .body = files_scan});
  table.add(CommandDef{.name = "caps_files_list_assets",
                       .args = {plugin, query},
                       .state = kAppState,
                       .body = files_list_assets});
  table.add(CommandDef{.name = "caps_files_list_grid",
                       .args = {plugin, query},
                       .state = kAppState,
                       .body = files_list_grid});
  table.add(CommandDef{.name = "caps_files_set_tags",
                       .args = {plugin, {"assetIds", ArgKind::list}, {"add", ArgKind::list}, {"remove", ArgKind::list}},
                       .state = kAppState,
                       .body = files_set_tags});
  table.add(CommandDef{.name = "caps_files_update_material",
                       .args = {plugin, {"material", ArgKind::object, false, decode_with(stores::read_vault_material)}},
                       .state = kAppState,
                       .body = files_update_material});
  table.add(CommandDef{.name = "caps_files_set_slots",
                       .args = {plugin, id, {"slots", ArgKind::object, false, decode_with(stores::read_slot_map)}},
                       .state = kAppState,
                       .body = files_set_slots});
  table.add(CommandDef{.name = "caps_files_set_asset_meta",
                       .args = {plugin,
                                id,
                                {"favorite", ArgKind::boolean, true},
                                {"rating", ArgKind::number, true, decode_with(read_rating)},
                                {"description", ArgKind::text, true}},
                       .state = kAppState,
                       .body = files_set_asset_meta});
  table.add(CommandDef{.name = "caps_files_get_merged_state",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_get_merged_state});
  table.add(CommandDef{.name = "caps_files_get_asset",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_get_asset});
  table.add(CommandDef{.name = "caps_files_file_path",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_file_path});
  table.add(CommandDef{.name = "caps_files_read_file",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_read_file});
  table.add(CommandDef{.name = "caps_files_bake_preview",
                       .args = {plugin,
                                id,
                                {"pngBase64", ArgKind::text},
                                {"stats", ArgKind::object, true, decode_with(stores::read_baked_stats)}},
                       .state = kAppState,
                       .body = files_bake_preview});
  table.add(CommandDef{.name = "caps_files_import_files",
                       .args = {plugin, {"paths", ArgKind::list}, {"separate", ArgKind::boolean, true}},
                       .state = kAppState,
                       .body = with_hooks(files_import_files)});
}

}  // namespace novra::app::vault
