/*
 * Pins the contents of the permission manifests and of the access table built from them, then the
 * decisions taken on that table. manifests() and table() are built once and shared as const
 * objects, so a test needing other contents derives its own table or copies a scope. The path
 * under test runs from identifiers such as allow-set-focus, through capabilities that name
 * windows, to keys such as plugin:window|close, which decide() is asked about for a caller. The
 * chip window rule and the URL scope have functions of their own, tried directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/access/access_table.hpp"
#include "shell/access/capabilities.hpp"
#include "shell/access/chip_window_rule.hpp"
#include "shell/access/family_manifests.hpp"
#include "shell/access/url_scope.hpp"

namespace novra::shell::access {
namespace {

// A function-local static is built on first use, so the tests can run alone or in any order.
const PermissionManifests& manifests() {
  static const PermissionManifests m = build_permission_manifests();
  return m;
}
// Calls manifests() itself, so the manifests are complete before the table is derived from them.
const AccessTable& table() {
  static const AccessTable t = build_access_table(manifests());
  return t;
}

// Turns the dashed part of an identifier into a command name: "set-focus" becomes "set_focus". It
// works on a copy, so the manifest's own key is untouched.
std::string undashed(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// The expected list is in byte order, where "core" comes before "core:app" and the other names it
// begins. A family added or dropped fails here first.
TEST(PermissionManifests, FamiliesInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [k, m] : manifests()) {
    keys.push_back(k);
    EXPECT_EQ(m.family, k);
    EXPECT_EQ(m.default_set.identifier, "default");
    EXPECT_EQ(m.default_set.description, "");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray", "core:webview",
                                            "core:window", "dialog", "drag", "notification", "opener", "process",
                                            "updater"}));
}

// Sizes are pinned beside the names because a long default set is listed only by its beginning.
// Where allow and deny come in pairs, the permission count is twice the number of commands: 44 for
// core:menu means 22 commands, and its default set of 22 holds them all. core has no permissions
// of its own, only references to nine other default sets.
TEST(PermissionManifests, CountsAndDefaultSets) {
  struct Case {
    std::string family;
    std::size_t permissions;
    std::vector<std::string> default_set;  // whole, or only its first members when `prefix_only`
    std::size_t default_size;
  };
  const std::vector<Case> cases = {
      {"autostart", 6, {"allow-enable", "allow-disable", "allow-is-enabled"}, 3},
      {"core", 0,
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"},
       9},
      {"core:app", 30,
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"},
       8},
      {"core:event", 8, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}, 4},
      {"core:image", 10, {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}, 5},
      {"core:menu", 44, {"allow-new", "allow-append", "allow-prepend"}, 22},
      {"core:path", 16,
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"},
       8},
      {"core:resources", 2, {"allow-close"}, 1},
      {"core:tray", 24, {"allow-new", "allow-get-by-id", "allow-remove-by-id"}, 12},
      {"core:webview", 36,
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"},
       4},
      {"core:window", 156, {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position"}, 28},
      {"dialog", 10, {"allow-message", "allow-save", "allow-open"}, 3},
      {"drag", 2, {"allow-start-drag"}, 1},
      {"notification", 32, {"allow-is-permission-granted", "allow-request-permission", "allow-notify"}, 16},
      {"opener", 7, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}, 3},
      {"process", 4, {"allow-exit", "allow-restart"}, 2},
      {"updater", 8, {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const PermissionManifest& m = manifests().at(c.family);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    const auto& set = m.default_set.permissions;
    // Must stop the test when it fails: std::equal below gets no end for the second range and
    // would read past a set shorter than the listed beginning.
    ASSERT_EQ(set.size(), c.default_size);
    EXPECT_TRUE(std::equal(c.default_set.begin(), c.default_set.end(), set.begin()));
    // Every member names something that exists, and no set holds a deny.
    for (const std::string& member : set) {
      EXPECT_FALSE(member.starts_with("deny-")) << member;
      // A member without a colon names a permission of the same family; one with a colon refers to
      // another family's set. The cut is made at the last colon, so "core:path:default" gives
      // "core:path". Cutting at the first would give "core", which exists whatever follows it.
      const bool exists = member.find(':') == std::string::npos
                              ? m.permissions.contains(member)
                              : manifests().contains(member.substr(0, member.rfind(':')));
      EXPECT_TRUE(exists) << member;
    }
  }
  // The table above covers only the first members of these three long sets, so their last members
  // are pinned here to hold the order at the other end.
  EXPECT_EQ(manifests().at("core:window").default_set.permissions.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(manifests().at("core:menu").default_set.permissions.back(), "allow-set-icon");
  EXPECT_EQ(manifests().at("notification").default_set.permissions.back(), "allow-permission-state");
}

// Every family but two follows the naming rule without exception: one allow
// and one deny per command, exactly that command, no scope.
TEST(PermissionManifests, NamingRuleHoldsOutsideTheTwoExceptions) {
  for (const auto& [family, m] : manifests()) {
    SCOPED_TRACE(family);
    // Collected per family, so that after the loop the commands with an allow can be compared with
    // those that have a deny.
    std::set<std::string> allowed, denied;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // These two families are still held to the key matching its identifier above, but not to the
      // naming rule. Their sets stay empty, so the comparison after the loop holds for them
      // without proving anything.
      if (family == "dialog" || family == "opener") continue;
      EXPECT_EQ(p.scope, Scope{}) << id;
      if (id.starts_with("allow-")) {
        // Asserted rather than expected, because element 0 is read just below.
        ASSERT_EQ(p.allowed.size(), 1u) << id;
        EXPECT_TRUE(p.denied.empty()) << id;
        // Six is the length of "allow-": "allow-is-enabled" leaves "is-enabled", hence the command
        // "is_enabled". The deny branch cuts five.
        EXPECT_EQ(p.allowed[0], undashed(id.substr(6))) << id;
        allowed.insert(p.allowed[0]);
      } else {
        ASSERT_TRUE(id.starts_with("deny-")) << id;
        ASSERT_EQ(p.denied.size(), 1u) << id;
        EXPECT_TRUE(p.allowed.empty()) << id;
        EXPECT_EQ(p.denied[0], undashed(id.substr(5))) << id;
        denied.insert(p.denied[0]);
      }
    }
    // Catches a command that has only one half of its pair, which the checks on single permissions
    // cannot see.
    EXPECT_EQ(allowed, denied);
  }
  // Identifiers that share a beginning still name one command each.
  const auto& window = manifests().at("core:window").permissions;
  // allow-set-size is also the beginning of allow-set-size-constraints; the exact lists show that
  // the shorter identifier does not take in the longer one's command.
  EXPECT_EQ(window.at("allow-set-focus").allowed, std::vector<std::string>{"set_focus"});
  EXPECT_EQ(window.at("allow-set-size").allowed, std::vector<std::string>{"set_size"});
  EXPECT_EQ(manifests().at("core:resources").permissions.at("allow-close").allowed, std::vector<std::string>{"close"});
  // Byte order of identifiers.
  std::vector<std::string> ids;
  // Copies the keys in the container's own order, which is the order being tested; sorting them
  // here would defeat the check.
  for (const auto& [id, _] : window) ids.push_back(id);
  auto at = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // The first pair differs at "a" against "e" after "maximiz". In the second, the shorter name is
  // the beginning of the longer and so comes first. In the third, "a" precedes "d", which puts the
  // allows ahead of the denies.
  EXPECT_LT(at("allow-is-maximizable"), at("allow-is-maximized"));
  EXPECT_LT(at("allow-set-size"), at("allow-set-size-constraints"));
  EXPECT_LT(at("allow-unminimize"), at("deny-activity-name"));
}

// Ask and confirm have no command of their own: their permissions name "message", so three allows
// and three denies act on the same command.
TEST(PermissionManifests, DialogAndOpenerExceptions) {
  const auto& dialog = manifests().at("dialog").permissions;
  struct Case {
    std::string id;
    std::vector<std::string> allowed, denied;
  };
  const std::vector<Case> cases = {
      {"allow-ask", {"message"}, {}},   {"allow-confirm", {"message"}, {}}, {"allow-message", {"message"}, {}},
      {"allow-open", {"open"}, {}},     {"allow-save", {"save"}, {}},       {"deny-ask", {}, {"message"}},
      {"deny-confirm", {}, {"message"}}, {"deny-message", {}, {"message"}}, {"deny-open", {}, {"open"}},
      {"deny-save", {}, {"save"}},
  };
  // Equal sizes plus the lookup of each listed identifier leave no room for an extra permission.
  ASSERT_EQ(dialog.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(dialog.contains(c.id));
    EXPECT_EQ(dialog.at(c.id).allowed, c.allowed);
    EXPECT_EQ(dialog.at(c.id).denied, c.denied);
  }
  const auto& opener = manifests().at("opener").permissions;
  // This permission carries a scope and nothing else: it names the URLs that may be opened but
  // neither allows nor denies a command.
  const Permission& urls = opener.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed.empty());
  EXPECT_TRUE(urls.denied.empty());
  EXPECT_FALSE(urls.scope.deny.has_value());
  ASSERT_TRUE(urls.scope.allow.has_value());
  // Arrays compare element by element, so the order of the four patterns is pinned along with
  // their text.
  EXPECT_EQ(nlohmann::json(*urls.scope.allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  // No other opener permission may bring a scope, or the set of URLs would depend on which
  // commands are granted.
  for (const auto& [id, p] : opener) {
    if (id == "allow-default-urls") continue;
    EXPECT_EQ(p.scope, Scope{}) << id;
  }
}

// The grants, family by family, as the program must carry them.
TEST(AccessTable, KeysAndCounts) {
  // Families appear here without the "core:" their manifests carry, because that is how the
  // command keys spell them: core:window becomes plugin:window. The window list has 29 names, the
  // 28 of the default set and close. The webview list has five, the default four and
  // set_webview_zoom. For process only restart is granted, although that family's default set also
  // holds exit.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "toolkit_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"drag", {"start_drag"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  std::vector<std::string> want;
  for (const auto& [family, commands] : expected)
    for (const auto& c : commands) want.push_back("plugin:" + family + "|" + c);
  // Sorted as whole keys, since the table is read in its own order and must come out the same. An
  // unexpected grant fails the comparison just as a missing one does.
  std::sort(want.begin(), want.end());
  std::vector<std::string> have;
  for (const auto& [key, entries] : table().allowed) have.push_back(key);
  EXPECT_EQ(have, want);
  EXPECT_EQ(have.size(), 121u);

  for (const auto& [key, entries] : table().allowed) {
    SCOPED_TRACE(key);
    // Both this and the size check below must stop the test, because the entries and windows are
    // then read by index.
    ASSERT_FALSE(entries.empty());
    // The main window's capability comes first in each list of entries, and the event branch below
    // relies on that order.
    EXPECT_EQ(entries[0].capability, "main-window");
    ASSERT_EQ(entries[0].windows.size(), 2u);
    EXPECT_EQ(entries[0].windows[0].text(), "main");
    EXPECT_EQ(entries[0].windows[1].text(), "pluginwin-*");
    for (const auto& e : entries) {
      EXPECT_TRUE(e.local);
      EXPECT_TRUE(e.webviews.empty());
      // No single grant is tied to a scope. The opener's URL patterns are held for the family as a
      // whole, as checked after this loop.
      EXPECT_FALSE(e.scope_id.has_value());
    }
    // Event commands are the only ones granted twice: the overlay window gets them through a
    // capability of its own, so they have two entries where the others have one.
    if (key.starts_with("plugin:event|")) {
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[1].capability, "overlay");
      ASSERT_EQ(entries[1].windows.size(), 1u);
      EXPECT_EQ(entries[1].windows[0].text(), "novra-genie");
    } else {
      EXPECT_EQ(entries.size(), 1u);
    }
  }
  // With this off, the program's own commands pass from local pages without a grant;
  // OwnCommandsOfLocalPagesPassUnchecked relies on it.
  EXPECT_FALSE(table().own_command_check);
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  ASSERT_EQ(table().family_scopes.size(), 1u);
  EXPECT_EQ(table().family_scopes.begin()->first, "opener");
  // The family scope must equal the manifest's, so the four URL patterns arrive neither widened
  // nor narrowed.
  EXPECT_EQ(table().family_scopes.at("opener"), manifests().at("opener").permissions.at("allow-default-urls").scope);

  // Defined by the manifests, granted to no window.
  for (std::string_view key :
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled", "plugin:app|app_hide",
        "plugin:app|set_dock_visibility", "plugin:opener|open_path", "plugin:process|exit",
        "plugin:webview|create_webview_window", "plugin:webview|clear_all_browsing_data", "plugin:webview|print",
        "plugin:window|set_title", "plugin:window|toggle_maximize", "plugin:window|create", "plugin:window|destroy",
        "plugin:core:window|close", "plugin:window|set_size_constraints"})
    EXPECT_FALSE(table().allowed.contains(std::string(key))) << key;
}

// A pattern has to cover the whole label and letter case counts. A star takes any run of
// characters, an empty one and slashes included, so "pluginwin-*" matches "pluginwin-" but not
// "pluginwin". For "aXbYbZc" against "a*b*c", the first star can take "X" and the second "YbZ".
// "a*a" refuses "a", because one letter cannot serve as both ends.
TEST(LabelPattern, Matching) {
  struct Case {
    std::string pattern, label;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mainwindow", false},
      {"main", "", false},
      {"pluginwin-*", "pluginwin-gallery-chip", true},
      {"pluginwin-*", "pluginwin-", true},
      {"pluginwin-*", "pluginwin-a/b:c\\d", true},
      {"pluginwin-*", "pluginwin", false},
      {"pluginwin-*", "pluginwingallery-chip", false},
      {"pluginwin-*", "Pluginwin-x", false},
      {"pluginwin-*", "xpluginwin-x", false},
      {"novra-genie", "novra-genie", true},
      {"novra-genie", "novra-genie2", false},
      {"*", "", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "ac", false},
      {"a*a", "a", false},
      {"*-chip", "pluginwin-x-chip", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
}

// Each row is a command, a window and whether the page is local. The overlay window novra-genie
// reaches event commands and is refused the app and window commands tried here. A remote page is
// refused even where the same window would be granted, and even for get_settings, which a local
// page may call without a grant.
TEST(AccessTable, Decisions) {
  struct Case {
    std::string name, window;
    bool local;
    // Empty when refused; else the capabilities of the applying entries.
    std::vector<std::string> granted_by;
  };
  const std::vector<std::string> main_cap = {"main-window"};
  const std::vector<std::string> overlay_cap = {"overlay"};
  const std::vector<Case> cases = {
      {"plugin:app|version", "main", true, main_cap},
      {"plugin:app|version", "pluginwin-gallery-chip", true, main_cap},
      {"plugin:app|version", "novra-genie", true, {}},
      {"plugin:app|app_hide", "main", true, {}},
      {"plugin:window|close", "pluginwin-gallery-chip", true, main_cap},
      {"plugin:event|listen", "pluginwin-gallery-chip", true, main_cap},
      {"plugin:event|listen", "novra-genie", true, overlay_cap},
      {"plugin:event|emit", "novra-genie", true, overlay_cap},
      {"plugin:event|emit", "main", true, main_cap},
      {"plugin:window|close", "novra-genie", true, {}},
      {"plugin:window|get_all_windows", "pluginwin-", true, main_cap},
      {"plugin:window|get_all_windows", "pluginwin-a/b:c", true, main_cap},
      {"plugin:window|get_all_windows", "pluginwin", true, {}},
      {"plugin:window|get_all_windows", "Main", true, {}},
      {"plugin:window|get_all_windows", "mainwindow", true, {}},
      {"plugin:window|get_all_windows", "", true, {}},
      {"plugin:window|internal_toggle_maximize", "main", true, main_cap},
      {"plugin:window|toggle_maximize", "main", true, {}},
      {"plugin:window|set_title", "main", true, {}},
      {"plugin:webview|create_webview_window", "main", true, {}},
      {"plugin:webview|set_webview_zoom", "pluginwin-x-chip", true, main_cap},
      {"plugin:autostart|enable", "main", true, {}},
      {"plugin:autostart|is_enabled", "main", true, {}},
      {"plugin:process|exit", "main", true, {}},
      {"plugin:process|restart", "main", true, main_cap},
      {"plugin:opener|open_url", "main", true, main_cap},
      {"plugin:opener|open_path", "main", true, {}},
      {"plugin:notification|is_permission_granted", "main", true, main_cap},
      {"plugin:window|no_such_command", "main", true, {}},
      // A remote page shown in the main window reaches nothing.
      {"plugin:window|close", "main", false, {}},
      {"plugin:app|version", "main", false, {}},
      {"get_settings", "main", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.window + (c.local ? " (local)" : " (remote)"));
    // The label is passed twice, and the address is chosen to agree with the local flag, so that
    // no row contradicts itself.
    auto r = decide(table(), {c.name, c.window, c.window, c.local, c.local ? "novra://localhost/" : "https://x.example/"});
    // The text of the refusal is compared too, so a call refused for some other reason does not
    // count as a pass.
    if (c.granted_by.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, "Command " + c.name + " not allowed by ACL");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // Compared as a list, so an extra applying entry fails as well: the main window's event call
    // must not also be credited to the overlay.
    std::vector<std::string> by;
    for (const AccessEntry* e : *r) by.push_back(e->capability);
    EXPECT_EQ(by, c.granted_by);
  }
}

// The program's own commands from local pages are not checked, the overlay
// window's included.
TEST(AccessTable, OwnCommandsOfLocalPagesPassUnchecked) {
  // "some-other-window" matches no capability's pattern and still passes, which shows that the
  // window plays no part for these commands.
  for (std::string_view window : {"main", "novra-genie", "pluginwin-x-chip", "some-other-window"}) {
    for (std::string_view name : {"genie_ready", "genie_finished", "get_settings"}) {
      auto r = decide(table(), {name, window, window, true, "novra://localhost/genie.html"});
      ASSERT_TRUE(r.has_value()) << name << " from " << window;
      // Success with no entries sets this case apart from a granted command, where the result
      // lists the entries that applied.
      EXPECT_TRUE(r->empty());
    }
  }
}

// An empty name gets no special wording, hence the two spaces in the second text.
TEST(AccessTable, RefusalText) {
  EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(acl_refusal_text(""), "Command  not allowed by ACL");
}

// Capabilities holding less than the program's show what each set covers.
TEST(AccessTable, NarrowerCapabilities) {
  // Builds a table from one capability that covers only the window "w" and holds just the given
  // permissions, so what it allows can come from nothing else.
  auto only = [](std::vector<PermissionRef> refs) {
    WindowCapability cap;
    cap.name = "narrow";
    cap.windows = {"w"};
    cap.permissions = std::move(refs);
    return derive_access_table({cap}, manifests());
  };
  // Asks as a local page in "w", so that a refusal can only be due to the permissions held.
  auto allowed = [](const AccessTable& t, std::string_view name) {
    return decide(t, {name, "w", "w", true, "novra://localhost/"}).has_value();
  };
  const AccessTable window_default = only({{"core:window", "default"}});
  // The same 28 as the size of the core:window default set: each member adds one key. close is not
  // among them, and the program has to grant it separately.
  EXPECT_EQ(window_default.allowed.size(), 28u);
  EXPECT_TRUE(allowed(window_default, "plugin:window|internal_toggle_maximize"));
  EXPECT_FALSE(allowed(window_default, "plugin:window|toggle_maximize"));
  EXPECT_FALSE(allowed(window_default, "plugin:window|close"));

  const AccessTable webview_default = only({{"core:webview", "default"}});
  // The zoom command is likewise outside its family's default set, although the program's own
  // table grants it.
  EXPECT_FALSE(allowed(webview_default, "plugin:webview|set_webview_zoom"));
  EXPECT_TRUE(allowed(webview_default, "plugin:webview|get_all_webviews"));

  // The scope alone allows no command.
  const AccessTable urls_only = only({{"opener", "allow-default-urls"}});
  // The scope is recorded even though no command is, so the two must be granted together before a
  // URL can be opened.
  EXPECT_TRUE(urls_only.allowed.empty());
  EXPECT_TRUE(urls_only.family_scopes.contains("opener"));
  EXPECT_FALSE(allowed(urls_only, "plugin:opener|open_url"));

  // Question and confirmation permissions reach the message command.
  const AccessTable ask = only({{"dialog", "allow-ask"}});
  EXPECT_TRUE(allowed(ask, "plugin:dialog|message"));
  EXPECT_FALSE(allowed(ask, "plugin:dialog|open"));

  // A held deny outweighs an allow of the same command.
  const AccessTable denied = only({{"core:window", "allow-close"}, {"core:window", "deny-close"}});
  EXPECT_FALSE(allowed(denied, "plugin:window|close"));
}

// This rule is separate from the access table, which grants plugin:process|restart to pluginwin-*
// windows as well; here the same key is marked as the main window's alone.
TEST(ChipWindowRule, WhoCountsAsAChipAndWhatStaysWithTheMainWindow) {
  struct CallerCase {
    Caller caller;
    bool chip;
  };
  // Any one of three signs makes a caller a chip: a label beginning with "pluginwin-", a chip
  // origin, or the extra last field being filled. The rows with the label "main" show that the
  // second and third suffice on their own. "pluginwin" without the dash is no sign.
  const std::vector<CallerCase> callers = {
      {{"main", "novra://localhost", OriginKind::App, ""}, false},
      {{"novra-genie", "novra://localhost", OriginKind::App, ""}, false},
      {{"pluginwin-gallery-chip", "novra://localhost", OriginKind::App, ""}, true},
      {{"pluginwin-", "novra://localhost", OriginKind::App, ""}, true},
      {{"main", "novra-plugin://gallery", OriginKind::Chip, "gallery"}, true},
      {{"pluginwin", "novra://localhost", OriginKind::App, ""}, false},
      {{"main", "novra://localhost", OriginKind::App, "", "prober"}, true},
  };
  for (const auto& c : callers) EXPECT_EQ(is_chip_caller(c.caller), c.chip) << c.caller.window_label;

  struct KeyCase {
    std::string key;
    bool main_only;
  };
  // The split runs inside families, not only between them. Notification commands that just read
  // the permission state stay open while notify and show do not, and dialog leaves open and save
  // to chips but keeps message.
  const std::vector<KeyCase> keys = {
      {"plugin:process|restart", true},
      {"plugin:updater|check", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:tray|new", true},
      {"plugin:drag|start_drag", true},
      {"plugin:notification|notify", true},
      {"plugin:notification|show", true},
      {"plugin:notification|is_permission_granted", false},
      {"plugin:notification|permission_state", false},
      {"plugin:notification|check_permissions", false},
      {"plugin:app|version", false},
      {"plugin:event|listen", false},
      {"plugin:window|close", false},
      {"plugin:webview|set_webview_zoom", false},
      {"plugin:dialog|open", false},
      {"plugin:dialog|save", false},
      {"plugin:dialog|message", true},
      {"plugin:path|join", false},
  };
  for (const auto& k : keys) EXPECT_EQ(main_window_only(k.key), k.main_only) << k.key;

  // Names are matched whole and by exact case: "engine-event2" and "Engine-event" are both
  // refused.
  for (std::string_view e : {"engine-event", "net-status", "appUpdateProgress", "cloud-rt", "server-deploy-progress",
                             "genie-play", "genie-clear"})
    EXPECT_TRUE(is_program_event(e)) << e;
  for (std::string_view e : {"novra:pref-changed", "Engine-event", "engine-event2", ""})
    EXPECT_FALSE(is_program_event(e)) << e;
  // The preference event belongs to this group and not to the program events above, and
  // engine-event the other way round, so a name is never moved by editing one list alone.
  EXPECT_TRUE(is_main_page_event("novra:pref-changed"));
  for (std::string_view e : {"engine-event", "novra:pref-changed2", "Novra:pref-changed", "prober:hello", ""})
    EXPECT_FALSE(is_main_page_event(e)) << e;
}

TEST(OpenerScope, UrlPatterns) {
  const Scope& scope = table().family_scopes.at("opener");
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"http://example.com", true},
      {"https://example.com/a?b=c#d", true},
      {"http://", true},
      {"tel", false},
      {"tel+441234", false},
      {"http:example.com", false},
      {"http:/example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(scope, c.url), c.allowed) << c.url;

  Scope with_deny = scope;
  with_deny.deny = std::vector<nlohmann::json>{nlohmann::json::object({{"url", "https://blocked.example/*"}})};
  EXPECT_FALSE(url_in_scope(with_deny, "https://blocked.example/x"));
  EXPECT_TRUE(url_in_scope(with_deny, "https://fine.example/x"));
  // A scope without an allow list permits nothing; it does not mean unrestricted.
  EXPECT_FALSE(url_in_scope(Scope{}, "https://example.com"));
}

}  // namespace
}  // namespace novra::shell::access
