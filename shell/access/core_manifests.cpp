#include "shell/access/family_manifests.hpp"

namespace novra::shell::access {

void add_core_manifests(PermissionManifests& out) {
  add_manifest(out, manifest_by_naming_rule("autostart", {"disable", "enable", "is_enabled"},
                                            {"allow-enable", "allow-disable", "allow-is-enabled"}));

  PermissionManifest core;
  core.family = "core";
  core.default_set = {
      "default",
      "",
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
       "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}};
  add_manifest(out, std::move(core));

  add_manifest(out,
               manifest_by_naming_rule(
                   "core:app",
                   {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                    "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand, "version"},
                   {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
                    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));

  add_manifest(out, manifest_by_naming_rule("core:event", {"emit", "emit_to", "listen", "unlisten"},
                                            {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));

  add_manifest(
      out, manifest_by_naming_rule("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                                   {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));

  add_manifest(out, manifest_by_naming_rule("core:menu",
                                            {"append",
                                             "create_default",
                                             "get",
                                             "insert",
                                             "is_checked",
                                             "is_enabled",
                                             "items",
                                             "new",
                                             "popup",
                                             "prepend",
                                             "remove",
                                             "remove_at",
                                             "set_accelerator",
                                             "set_as_app_menu",
                                             "set_as_help_menu_for_nsapp",
                                             "set_as_window_menu",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_checked",
                                             "set_enabled",
                                             "set_icon",
                                             "set_text",
                                             "text"},
                                            {"allow-new",
                                             "allow-append",
                                             "allow-prepend",
                                             "allow-insert",
                                             "allow-remove",
                                             "allow-remove-at",
                                             "allow-items",
                                             "allow-get",
                                             "allow-popup",
                                             "allow-create-default",
                                             "allow-set-as-app-menu",
                                             "allow-set-as-window-menu",
                                             "allow-text",
                                             "allow-set-text",
                                             "allow-is-enabled",
                                             "allow-set-enabled",
                                             "allow-set-accelerator",
                                             "allow-set-as-windows-menu-for-nsapp",
                                             "allow-set-as-help-menu-for-nsapp",
                                             "allow-is-checked",
                                             "allow-set-checked",
                                             "allow-set-icon"}));

  add_manifest(
      out, manifest_by_naming_rule(
               "core:path",
               {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
               {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                "allow-extname", "allow-basename", "allow-is-absolute"}));

  add_manifest(out, manifest_by_naming_rule("core:resources", {"close"}, {"allow-close"}));

  add_manifest(
      out,
      manifest_by_naming_rule(
          "core:tray",
          {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
           "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
          {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
           "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
           "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));

  add_manifest(out,
               manifest_by_naming_rule("core:webview",
                                       {"clear_all_browsing_data", "create_webview", "create_webview_window",
                                        "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                                        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                                        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                                        "webview_hide", "webview_position", "webview_show", "webview_size"},
                                       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                        "allow-internal-toggle-devtools"}));

  add_manifest(
      out, manifest_by_naming_rule(
               "core:window",
               {// window list, creation and lifetime
                "get_all_windows", "create", "close", "destroy",
                // geometry and state queries
                "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
                "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
                "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme",
                "activity_name", "scene_identifier",
                // monitors and pointer
                "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
                // showing, focus, attention
                "show", "hide", "set_focus", "set_focusable", "set_enabled", "request_user_attention",
                // size and position
                "center", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position",
                // maximise, minimise, full screen
                "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize", "minimize", "unminimize",
                "set_fullscreen", "set_simple_fullscreen",
                // frame behaviour
                "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_always_on_top",
                "set_always_on_bottom", "set_visible_on_all_workspaces", "set_skip_taskbar", "set_content_protected",
                // appearance
                "set_title", "set_icon", "set_decorations", "set_shadow", "set_effects", "set_background_color",
                "set_theme", "set_title_bar_style",
                // taskbar indicators
                "set_badge_count", "set_badge_label", "set_overlay_icon", "set_progress_bar",
                // cursor
                "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
                "set_ignore_cursor_events",
                // moving and resizing by mouse
                "start_dragging", "start_resize_dragging"},
               {"allow-get-all-windows",    "allow-scale-factor",
                "allow-inner-position",     "allow-outer-position",
                "allow-inner-size",         "allow-outer-size",
                "allow-is-fullscreen",      "allow-is-minimized",
                "allow-is-maximized",       "allow-is-focused",
                "allow-is-decorated",       "allow-is-resizable",
                "allow-is-maximizable",     "allow-is-minimizable",
                "allow-is-closable",        "allow-is-visible",
                "allow-is-enabled",         "allow-title",
                "allow-current-monitor",    "allow-primary-monitor",
                "allow-monitor-from-point", "allow-available-monitors",
                "allow-cursor-position",    "allow-theme",
                "allow-is-always-on-top",   "allow-activity-name",
                "allow-scene-identifier",   "allow-internal-toggle-maximize"}));
}

PermissionManifests build_permission_manifests() {
  PermissionManifests out;
  add_core_manifests(out);
  add_plugin_manifests(out);
  return out;
}

}  // namespace novra::shell::access
