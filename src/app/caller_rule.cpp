/*
 * Decides which commands a page may call, from the origin it was loaded from and the window that
 * shows it. classify_caller turns these into a class with an optional chip id, and framed_caller
 * can then narrow the result to one chip. caller_refusal checks the command against that class,
 * while plugin_id_refusal checks which chip the call wants to act for; in both, nullopt means no
 * objection. Window bindings are shared state behind a mutex, and a chip window on the shared
 * localhost origin has to be bound before its page calls, or the call is refused.
 */
#include "src/app/caller_rule.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shell/scheme_url.hpp"

namespace novra::app {
namespace {

// The capability operations of the chip host SDK (each acts for the chip
// named by its `pluginId`), its dialog operations, calls into a chip's own
// back end, and the read-only host calls a chip window's page makes to show
// its chip. Sorted for binary search.
constexpr auto kChipCommands = std::to_array<std::string_view>({
    "caps_backup_export",
    "caps_backup_restore",
    "caps_bind_root",
    "caps_bookstack_request",
    "caps_bridge_close",
    "caps_bridge_connect",
    "caps_bridge_launch",
    "caps_bridge_send",
    "caps_bus_offer",
    "caps_bus_publish",
    "caps_bus_pull",
    "caps_bus_request",
    "caps_bus_subscribe",
    "caps_bus_unsubscribe",
    "caps_data_del",
    "caps_data_get",
    "caps_data_put",
    "caps_data_query",
    "caps_files_add_root",
    "caps_files_bake_preview",
    "caps_files_download_server_file",
    "caps_files_extract_video_poster",
    "caps_files_file_path",
    "caps_files_get_asset",
    "caps_files_get_merged_state",
    "caps_files_import_files",
    "caps_files_list_assets",
    "caps_files_list_grid",
    "caps_files_probe_media",
    "caps_files_read_file",
    "caps_files_remove_root",
    "caps_files_scan",
    "caps_files_set_asset_meta",
    "caps_files_set_library_root",
    "caps_files_set_slots",
    "caps_files_set_tags",
    "caps_files_status",
    "caps_files_update_material",
    "caps_files_upload_asset_to_server",
    "caps_http_fetch",
    "caps_http_fetch_to_blob",
    "caps_ingest_ack",
    "caps_ingest_cancel",
    "caps_ingest_list",
    "caps_ingest_remove",
    "caps_ingest_resume",
    "caps_ingest_retry",
    "caps_ingest_start",
    "caps_knowledge_add_folder",
    "caps_knowledge_docs",
    "caps_knowledge_folders",
    "caps_knowledge_graph",
    "caps_knowledge_import_file",
    "caps_knowledge_publish",
    "caps_knowledge_remove_doc",
    "caps_knowledge_remove_folder",
    "caps_list_roots",
    "caps_localfs_install_archive",
    "caps_localfs_pick_folder_pack",
    "caps_mcp_call",
    "caps_mcp_list_tools",
    "caps_media_convert",
    "caps_media_setup",
    "caps_media_status",
    "caps_notify_send",
    "caps_oauth_connect",
    "caps_oauth_disconnect",
    "caps_oauth_status",
    "caps_opener_open",
    "caps_opener_reveal",
    "caps_schedule_cancel",
    "caps_schedule_every",
    "caps_schedule_list",
    "caps_secrets_delete",
    "caps_secrets_has",
    "caps_secrets_list",
    "caps_secrets_set",
    "caps_substance_available",
    "caps_substance_cancel",
    "caps_substance_cook",
    "caps_substance_describe",
    "caps_substance_open_asset_in_player",
    "caps_substance_open_in_player",
    "caps_substance_open_server_file_in_designer",
    "caps_substance_open_server_file_in_player",
    "caps_substance_render",
    "caps_substance_render_asset",
    "caps_substance_render_server_file",
    "caps_tools_catalog",
    "caps_tools_fernhall_setup",
    "caps_tools_fernhall_status",
    "caps_tools_install",
    "caps_tools_install_catalog",
    "caps_tools_run_script",
    "caps_version",
    "caps_webhooks_list",
    "caps_webhooks_register",
    "caps_webhooks_revoke",
    "caps_window_open",
    "engine_api_version",
    "extract_document_text",
    "get_host_config",
    "get_modules_state",
    "get_plugins_state",
    "get_settings",
    "get_snapshot",
    "hub_open_surface",
    "pick_file",
    "pick_files",
    "pick_folder",
    "plugin_call",
    "plugins_list_installed",
});

// Shares no entry with the chip list, so neither class gains a command through the other.
constexpr auto kOverlayCommands = std::to_array<std::string_view>({"genie_finished", "genie_ready"});

// The strict comparison rejects equal neighbours as well as misplaced ones. A prefix comes before
// its longer form, as caps_http_fetch does before caps_http_fetch_to_blob. Without this order the
// binary searches could miss a listed command and refuse it.
template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sorted(kChipCommands), "kChipCommands must stay sorted and free of repeats");
static_assert(sorted(kOverlayCommands), "kOverlayCommands must stay sorted and free of repeats");

core::ApiError refused(std::string message) {
  return core::api_error_permission_denied(message);
}

}  // namespace

void ChipWindowBindings::bind(std::string label, std::string chip_id) {
  std::lock_guard lock(mutex_);
  // Binding a label again replaces its earlier chip, so a reused label does not keep the old
  // owner.
  by_label_.insert_or_assign(std::move(label), std::move(chip_id));
}

void ChipWindowBindings::unbind(std::string_view label) {
  std::lock_guard lock(mutex_);
  // A label that was never bound, or is already unbound, is left as a no-op.
  if (auto it = by_label_.find(label); it != by_label_.end()) by_label_.erase(it);
}

std::optional<std::string> ChipWindowBindings::chip_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = by_label_.find(label);
  if (it == by_label_.end()) return std::nullopt;
  // Returned as a copy, so the caller's value stays valid after the lock is released, even if the
  // window is unbound meanwhile.
  return it->second;
}

// Matches the whole name exactly. A command missing from the list is refused, so a new one stays
// closed to chip pages until it is added there.
bool chip_may_call(std::string_view command) {
  return std::binary_search(kChipCommands.begin(), kChipCommands.end(), command);
}

bool overlay_may_call(std::string_view command) {
  return std::binary_search(kOverlayCommands.begin(), kOverlayCommands.end(), command);
}

// The origin is judged first; the window label alone decides only for the program's own pages.
// Anything that no branch recognises ends as refused.
CallerIdentity classify_caller(const shell::Caller& caller, const ChipWindowBindings& bindings) {
  switch (caller.kind) {
    case shell::OriginKind::Remote:
      return {CallerClass::refused, std::nullopt};
    case shell::OriginKind::Chip: {
      if (caller.chip_id.empty()) return {CallerClass::refused, std::nullopt};
      // A chip window belongs to the chip it was opened for, whatever its
      // page's address says now (a page can rewrite its path with history).
      if (auto bound = bindings.chip_of(caller.window_label)) {
        if (*bound != caller.chip_id) return {CallerClass::refused, std::nullopt};
        return {CallerClass::chip, std::move(bound)};
      }
      // Without a binding, only an origin that names the chip itself counts;
      // the chip id in a shared origin's path is the page's to change.
      if (caller.origin == std::string(shell::kPluginScheme) + "://localhost") return {CallerClass::refused, std::nullopt};
      return {CallerClass::chip, caller.chip_id};
    }
    case shell::OriginKind::App:
      break;
  }
  if (caller.window_label == kMainWindowLabel) return {CallerClass::main, std::nullopt};
  if (caller.window_label == kOverlayWindowLabel) return {CallerClass::overlay, std::nullopt};
  // One of the program's own pages in a chip window is still held to the chip list. If the window
  // is unbound, the chip id stays empty: listed commands pass caller_refusal, but
  // plugin_id_refusal rejects acting for any chip.
  if (caller.window_label.starts_with(kChipWindowPrefix))
    return {CallerClass::chip, bindings.chip_of(caller.window_label)};
  return {CallerClass::refused, std::nullopt};
}

// Takes the result of classify_caller and can only keep or reduce its rights. With frame chip
// gallery, main becomes chip gallery and loses its access to every command; a caller already known
// as gallery stays as it is. The overlay, an unbound chip window and a malformed id all end as
// refused.
CallerIdentity framed_caller(CallerIdentity who, std::optional<std::string_view> frame_chip) {
  if (!frame_chip) return who;
  // Only a page trusted with the whole table can narrow itself to a chip;
  // a chip page naming a frame of another chip gets nothing.
  if (!shell::access::chip_id_form(*frame_chip)) return {CallerClass::refused, std::nullopt};
  if (who.klass == CallerClass::main) return {CallerClass::chip, std::string(*frame_chip)};
  if (who.klass == CallerClass::chip && who.chip_id && *who.chip_id == *frame_chip) return who;
  return {CallerClass::refused, std::nullopt};
}

// Main passes for any command name, while the overlay and chips are checked against their own
// lists. This says nothing about which chip a listed command may act for; plugin_id_refusal covers
// that.
std::optional<core::ApiError> caller_refusal(std::string_view command, const shell::Caller& caller,
                                             const CallerIdentity& who) {
  switch (who.klass) {
    case CallerClass::main:
      return std::nullopt;
    case CallerClass::overlay:
      if (overlay_may_call(command)) return std::nullopt;
      return refused(fmt::format("command `{}` is not available to the overlay window", command));
    case CallerClass::chip:
      if (chip_may_call(command)) return std::nullopt;
      return refused(fmt::format("command `{}` is not available to chip pages", command));
    case CallerClass::refused:
      break;
  }
  // From here on the call is refused in every case; the origin kind only selects the wording.
  if (caller.kind == shell::OriginKind::App)
    return refused(fmt::format("command `{}` refused: window `{}` may not call the program", command,
                               caller.window_label));
  if (caller.kind == shell::OriginKind::Chip)
    return refused(fmt::format("command `{}` refused: the page in window `{}` names chip `{}`, not the chip the window "
                               "was opened for",
                               command, caller.window_label, caller.chip_id));
  return refused(fmt::format("command `{}` refused: pages from {} may not call the program", command,
                             caller.origin.empty() ? std::string("an unknown origin") : caller.origin));
}

// Keeps a chip from using a listed command on another chip's behalf: gallery passing plugin_id
// gallery goes through, while any other id is refused. Classes other than chip get nullopt even
// when they are refused or the overlay, so this result alone is no permission and caller_refusal
// has to be consulted too.
std::optional<core::ApiError> plugin_id_refusal(const CallerIdentity& who, const shell::Caller& caller,
                                                std::string_view plugin_id) {
  if (who.klass != CallerClass::chip) return std::nullopt;
  if (!who.chip_id)
    return refused(fmt::format("window `{}` is not bound to a chip and may not act for chip `{}`",
                               caller.window_label, plugin_id));
  if (*who.chip_id == plugin_id) return std::nullopt;
  return refused(fmt::format("chip `{}` may not act for chip `{}`", *who.chip_id, plugin_id));
}

}  // namespace novra::app
