/*
 * Builds the permission manifests of the built-in plugin families and adds each to the set the
 * caller passes in. Most families come straight from manifest_by_naming_rule. The dialog and
 * opener families need permissions beyond that, so they are held in a local, extended through
 * add_permission and only then moved into `out`.
 */
#include "shell/access/family_manifests.hpp"

namespace novra::shell::access {
namespace {

void add_permission(PermissionManifest& m, Permission p) {
  // The identifier is copied out first because p is moved from in the next call. A permission
  // already stored under the same identifier is replaced.
  const std::string id = p.identifier;
  m.permissions.insert_or_assign(id, std::move(p));
}

}  // namespace

void add_plugin_manifests(PermissionManifests& out) {
  // Question and confirmation dialogs are message dialogs: their
  // permissions govern "message".
  PermissionManifest dialog =
      manifest_by_naming_rule("dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
  // For "ask" this makes "allow-ask", which allows the command "message", and "deny-ask", which
  // denies that same command.
  for (std::string_view kind : {"ask", "confirm"}) {
    add_permission(dialog, {"allow-" + std::string(kind), {"message"}, {}, {}});
    add_permission(dialog, {"deny-" + std::string(kind), {}, {"message"}, {}});
  }
  add_manifest(out, std::move(dialog));

  add_manifest(out, manifest_by_naming_rule("drag", {"start_drag"}, {"allow-start-drag"}));

  add_manifest(
      out, manifest_by_naming_rule(
               "notification",
               {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
                "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
                "register_listener", "remove_active", "request_permission", "show"},
               {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
                "allow-register-action-types", "allow-register-listener", "allow-cancel", "allow-get-pending",
                "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
                "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}));

  PermissionManifest opener =
      manifest_by_naming_rule("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                              {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  // This permission lists no commands, only a URL scope. The allow list is optional, so emplace
  // has to create it before patterns can be added. Each entry has the {"url": pattern} shape that
  // any_matches reads.
  Permission urls{"allow-default-urls", {}, {}, {}};
  urls.scope.allow.emplace();
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.scope.allow->push_back(nlohmann::json::object({{"url", pattern}}));
  add_permission(opener, std::move(urls));
  add_manifest(out, std::move(opener));

  add_manifest(out, manifest_by_naming_rule("process", {"exit", "restart"}, {"allow-exit", "allow-restart"}));

  add_manifest(
      out, manifest_by_naming_rule("updater", {"check", "download", "install", "download_and_install"},
                                   {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
}

}  // namespace novra::shell::access
