/*
 * Answers the vault commands a chip can call: it checks the call, hands the arguments to the vault
 * engine and turns the result into a reply. Every body begins with gated_scope, and the string it
 * returns selects the vault that the rest of that body works on. Failures leave through TRY, so a
 * later step runs only when the earlier ones succeeded. The bodies keep nothing between calls; the
 * scope's catalog is shared, and code here that touches it directly holds its mutex. The
 * registration at the end ties each body to its command name and to the argument specs that its
 * get and opt calls rely on.
 */
#include "src/vault/vault_commands.hpp"

#include <mutex>

#include "novra-core/try.hpp"
#include "novra-stores/vault_cells.hpp"
#include "novra-stores/vault_roots.hpp"
#include "novra-vault/asset_file.hpp"
#include "novra-vault/asset_grid.hpp"
#include "novra-vault/asset_query.hpp"
#include "novra-vault/asset_reads.hpp"
#include "novra-vault/bake_preview.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/vault_annotations.hpp"
#include "novra-vault/vault_import.hpp"
#include "novra-vault/vault_roots.hpp"
#include "novra-vault/vault_status.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/vault/vault_events_sink.hpp"
#include "src/vault/vault_scope_arg.hpp"
#include "src/vault/vault_service_of.hpp"

namespace novra::app::vault {
namespace {
using core::ApiError;
using core::ApiErrorCode;
namespace engine = ::novra::vault;

// One capability covers reading and changing alike: no command here asks chip_gate for a finer
// one.
constexpr std::string_view kLibraryCapability = "files:library";
const StateSpec kAppState = state_of<AppState>("AppState");

// The gate, then the scope: the first refusal is the answer.
std::expected<std::string, ApiError> gated_scope(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  // Passing the gate is not enough for an answer: an id whose scope is "main" is still refused by
  // the next line.
  TRY(chip_gate(c.app(), plugin_id, kLibraryCapability));
  return vault_scope_arg(plugin_id);
}

// Gives the rating its type while the arguments are decoded, so that files_set_asset_meta can ask
// the call for a std::uint8_t, which holds 0 to 255.
core::json::Result<std::uint8_t> read_rating(core::json::ValueRef v) {
  return core::json::Reader<std::uint8_t>::read(v);
}

// Returns a bool and not the root found, because a pointer into the roots must not be used once
// the lock is gone. The answer describes the moment of the call.
bool has_library_root(VaultService& vault, std::string_view scope) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  return stores::find_library_root(catalog->value.roots) != nullptr;
}

CommandResult files_status(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  VaultService& vault = vault_service_of(c.app());
  // Comes before the status is read, so that the reply shows the outcome of this step and not the
  // state before it.
  engine::ensure_scope_library_root(vault, scope);
  return reply_json(engine::vault_status(vault, scope));
}

// One command serves both kinds of root. In a scope without a library root, a call with "/a" goes
// to set_scope_library_root; once that root is in the catalog, a call with "/b" goes to
// add_content_root.
CommandResult files_add_root(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  VaultService& vault = vault_service_of(c.app());
  const std::string& path = c.get<std::string>("path");
  stores::VaultRoot root = TRY(has_library_root(vault, scope) ? engine::add_content_root(vault, scope, path)
                                                              : engine::set_scope_library_root(vault, scope, path));
  // Reached only when the engine accepted the root: a refused path leaves through TRY and starts
  // no sync.
  vault.start_sync(scope);
  return reply_json(root);
}

// Works on the catalog itself through the store function, so this body has to do the locking and
// announce the change.
CommandResult files_remove_root(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  VaultService& vault = vault_service_of(c.app());
  // Declared outside the block so that the result outlives the lock: the error text and the
  // announcement below need no catalog access.
  std::expected<void, stores::StoreError> removed;
  {
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    removed = stores::remove_vault_root(catalog->value, c.get<std::string>("id"));
  }
  // Whatever the store's error is, the chip gets the not-found code, with the store's own wording
  // as the message.
  if (!removed) return std::unexpected(Failure(core::api_error_not_found(stores::store_error_display(removed.error()), std::nullopt)));
  // Called after the mutex is released, so that code reached from here can take the catalog lock
  // itself. A failed removal announces nothing.
  vault.changed();
  return Reply::null();
}

// Unlike files_add_root, this takes the library root path whether or not the scope has such a root
// already, and it replies with the whole status, not with the single root.
CommandResult files_set_library_root(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  VaultService& vault = vault_service_of(c.app());
  TRY(engine::set_scope_library_root(vault, scope, c.get<std::string>("path")));
  return reply_json(engine::vault_status(vault, scope));
}

CommandResult files_scan(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  VaultService& vault = vault_service_of(c.app());
  // A call without an action asks for a scan. Text other than "pause" and "resume" takes that same
  // branch.
  std::string action = c.opt<std::string>("action").value_or("start");
  // Pause and resume look at neither rootId nor mode. For a request, a missing rootId travels on
  // as an empty optional, and a missing mode compares unequal to "indexOnly", which gives false.
  auto answer = TRY(action == "pause"    ? engine::vault_scan_set_paused(vault, scope, true)
                    : action == "resume" ? engine::vault_scan_set_paused(vault, scope, false)
                                         : engine::vault_scan_request(vault, scope, c.opt<std::string>("rootId"),
                                                                      c.opt<std::string>("mode") == "indexOnly"));
  // Uses the conversion that the scan events use, so that a page can treat this reply and a later
  // taskProgress event alike.
  return reply_json(task_progress_of(answer));
}

// The query has been decoded by read_asset_query before the body runs. The engine's list comes
// back without an error channel, so only the gate and the scope can refuse here, or the writing of
// the reply fail.
CommandResult files_list_assets(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(engine::vault_list_assets(vault_service_of(c.app()), scope, c.get<core::VaultAssetQuery>("query")));
}

// Takes the same query argument as files_list_assets, so a chip can send one query to both; the
// engine call decides the form of the answer.
CommandResult files_list_grid(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(engine::vault_list_grid(vault_service_of(c.app()), scope, c.get<core::VaultAssetQuery>("query")));
}

CommandResult files_set_tags(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  // Filled by position: add and remove have the same type, so swapping them would still compile
  // and would turn additions into removals. All three lists are required; a chip that only adds
  // sends an empty remove list.
  engine::TagChange change{c.get<std::vector<std::string>>("assetIds"), c.get<std::vector<std::string>>("add"),
                   c.get<std::vector<std::string>>("remove")};
  TRY(engine::vault_set_tags(vault_service_of(c.app()), scope, change));
  return Reply::null();
}

CommandResult files_update_material(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  const auto& material = c.get<core::VaultMaterial>("material");
  TRY(engine::vault_update_material(vault_service_of(c.app()), scope, material));
  // The reply is the material as the chip sent it and the decoder read it, not a copy fetched back
  // from the vault. It goes through the store's writer, the counterpart of the reader that decoded
  // the argument.
  core::json::Writer w(core::json::Style::Compact);
  stores::write_vault_material(w, material);
  auto text = std::move(w).finish();
  // A failure here concerns the reply alone: the update above has already succeeded by then.
  if (!text) return std::unexpected(Failure::message(text.error().text));
  return Reply::json_text(std::move(*text));
}

CommandResult files_set_slots(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  TRY(engine::vault_set_slots(vault_service_of(c.app()), scope, c.get<std::string>("id"), c.get<core::SlotMap>("slots")));
  return Reply::null();
}

CommandResult files_set_asset_meta(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  // Left-out fields stay empty optionals, so the engine can tell "not sent" from a real value. A
  // call with just favorite = false gives favorite false, while rating and description hold
  // nothing.
  engine::AssetMeta meta{c.opt<bool>("favorite"), c.opt<std::uint8_t>("rating"), c.opt<std::string>("description")};
  TRY(engine::vault_set_asset_meta(vault_service_of(c.app()), scope, c.get<std::string>("id"), meta));
  return Reply::null();
}

CommandResult files_get_merged_state(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  auto merged = engine::vault_get_merged_state(vault_service_of(c.app()), scope, c.get<std::string>("id"));
  // An id without a merged state is a normal answer, null, and not an error as in files_get_asset.
  if (!merged) return Reply::null();
  return reply_json(*merged);
}

CommandResult files_get_asset(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(engine::vault_get_asset(vault_service_of(c.app()), scope, c.get<std::string>("id"))));
}

CommandResult files_file_path(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  return reply_json(TRY(engine::vault_asset_file_path(vault_service_of(c.app()), scope, c.get<std::string>("id"))));
}

CommandResult files_read_file(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  // Base64 needs no escaping: quoted in place, the file's text is held once.
  std::string text = TRY(engine::vault_read_file(vault_service_of(c.app()), scope, c.get<std::string>("id")));
  // The text QUJD becomes "QUJD", a complete JSON string. The front insertion shifts the existing
  // characters by one place, and the two quotes are the only growth.
  text.insert(text.begin(), '"');
  text.push_back('"');
  return Reply::json_text(std::move(text));
}

// The stats may be left out; the engine then receives an empty optional next to the required image
// text.
CommandResult files_bake_preview(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  TRY(engine::vault_bake_preview(vault_service_of(c.app()), scope, c.get<std::string>("id"), c.get<std::string>("pngBase64"),
                         c.opt<core::VaultBakedStats>("stats")));
  return Reply::null();
}

CommandResult files_import_files(CommandCall& c) {
  std::string scope = TRY(gated_scope(c));
  // A missing separate flag counts as false. The paths go to the engine as one list, so a single
  // result answers the whole import.
  return reply_json(TRY(engine::vault_import_files(vault_service_of(c.app()), scope,
                                           c.get<std::vector<std::string>>("paths"),
                                           c.opt<bool>("separate").value_or(false))));
}

}  // namespace

// The third value of an argument spec marks it as optional and the fourth sets its decoder. Names,
// types and optional marks must match what the bodies ask for: an argument read with opt is marked
// true here, and one read with get is not.
void register_artist_vault_commands(CommandTable& table) {
  const ArgSpec plugin{"pluginId", ArgKind::text};
  const ArgSpec id{"id", ArgKind::text};
  // Shared by both list commands. The decoder is what lets their bodies ask for a
  // core::VaultAssetQuery and not for raw JSON.
  const ArgSpec query{"query", ArgKind::object, false, decode_with(engine::read_asset_query)};
  table.add(CommandDef{.name = "caps_files_status",
                       .args = {plugin},
                       .state = kAppState,
                       .body = files_status});
  table.add(CommandDef{.name = "caps_files_add_root",
                       .args = {plugin, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = files_add_root});
  table.add(CommandDef{.name = "caps_files_remove_root",
                       .args = {plugin, id},
                       .state = kAppState,
                       .body = files_remove_root});
  table.add(CommandDef{.name = "caps_files_set_library_root",
                       .args = {plugin, {"path", ArgKind::text}},
                       .state = kAppState,
                       .body = files_set_library_root});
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
  // The three optional marks belong together with the opt calls in files_set_asset_meta: without
  // them a chip could not change one field and leave the others out.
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
                       .body = files_import_files});
}

}  // namespace novra::app::vault
