#include "shell/access/capabilities.hpp"

#include <cstdio>
#include <cstdlib>

namespace novra::shell::access {
namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "novra: the compiled-in grants are broken: %s\n", what.c_str());
  std::abort();
}

// "core:path:default" -> ("core:path", "default"); "allow-x" stays in `family`.
PermissionRef member_ref(const std::string& family, const std::string& member) {
  const auto colon = member.rfind(':');
  if (colon == std::string::npos) return {family, member};
  return {member.substr(0, colon), member.substr(colon + 1)};
}

class Deriver {
 public:
  Deriver(const PermissionManifests& manifests, AccessTable& table) : manifests_(manifests), table_(table) {}

  void grant(const WindowCapability& cap, const PermissionRef& ref, int depth = 0) {
    if (depth > 8) broken("permission sets nest too deeply at " + ref.family + ":" + ref.identifier);
    auto m = manifests_.find(ref.family);
    if (m == manifests_.end()) broken("no family " + ref.family);
    const PermissionManifest& manifest = m->second;
    if (ref.identifier == manifest.default_set.identifier) {
      for (const std::string& member : manifest.default_set.permissions)
        grant(cap, member_ref(ref.family, member), depth + 1);
      return;
    }
    auto p = manifest.permissions.find(ref.identifier);
    if (p == manifest.permissions.end()) broken("no permission " + ref.family + ":" + ref.identifier);
    const Permission& permission = p->second;
    for (const std::string& command : permission.allowed) add(table_.allowed, cap, command_key(ref.family, command));
    for (const std::string& command : permission.denied) add(table_.denied, cap, command_key(ref.family, command));
    if (permission.allowed.empty() && permission.denied.empty() && (permission.scope.allow || permission.scope.deny))
      merge_scope(table_.family_scopes[std::string(family_in_key(ref.family))], permission.scope);
  }

 private:
  static void add(std::map<std::string, std::vector<AccessEntry>>& into, const WindowCapability& cap,
                  const std::string& key) {
    std::vector<AccessEntry>& entries = into[key];
    // Two permissions of one capability that allow the same command give one entry.
    for (const AccessEntry& e : entries)
      if (e.capability == cap.name) return;
    AccessEntry e;
    e.local = cap.local;
    if (!cap.local) e.remote_url = GlobPattern(cap.remote_url);
    for (const auto& w : cap.windows) e.windows.emplace_back(w);
    for (const auto& w : cap.webviews) e.webviews.emplace_back(w);
    e.capability = cap.name;
    entries.push_back(std::move(e));
  }

  static void merge_scope(Scope& into, const Scope& from) {
    if (from.allow) {
      if (!into.allow) into.allow.emplace();
      into.allow->insert(into.allow->end(), from.allow->begin(), from.allow->end());
    }
    if (from.deny) {
      if (!into.deny) into.deny.emplace();
      into.deny->insert(into.deny->end(), from.deny->begin(), from.deny->end());
    }
  }

  const PermissionManifests& manifests_;
  AccessTable& table_;
};

}  // namespace

std::vector<WindowCapability> app_capabilities() {
  WindowCapability main;
  main.name = "main-window";
  main.windows = {"main", "pluginwin-*"};
  main.permissions = {
      {"core", "default"},
      {"core:window", "allow-close"},
      {"core:webview", "allow-set-webview-zoom"},
      {"dialog", "default"},
      {"drag", "default"},
      {"notification", "default"},
      {"opener", "default"},
      {"updater", "default"},
      {"process", "allow-restart"},
  };
  WindowCapability overlay;
  overlay.name = "overlay";
  overlay.windows = {"novra-genie"};
  overlay.permissions = {{"core:event", "default"}};
  return {std::move(main), std::move(overlay)};
}

AccessTable derive_access_table(const std::vector<WindowCapability>& capabilities,
                                const PermissionManifests& manifests) {
  AccessTable table;
  Deriver deriver(manifests, table);
  for (const WindowCapability& cap : capabilities)
    for (const PermissionRef& ref : cap.permissions) deriver.grant(cap, ref);
  return table;
}

AccessTable build_access_table(const PermissionManifests& manifests) {
  return derive_access_table(app_capabilities(), manifests);
}

}  // namespace novra::shell::access
