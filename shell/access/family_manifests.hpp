#pragma once
// The manifests of the seventeen command families the shell offers pages,
// built in key order: "autostart", "core" (the umbrella whose default set
// names the nine core families' sets), "core:app" ... "core:window", then the
// plug-in families "dialog" ... "updater".
#include "shell/access/permission_manifest.hpp"

namespace novra::shell::access {

// The command of "core:app" that answers the version of the shell itself
// (the program's own version is "version").
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

// Adds "autostart", "core" and the nine core families.
void add_core_manifests(PermissionManifests& out);
// Adds "dialog", "drag", "notification", "opener", "process", "updater".
void add_plugin_manifests(PermissionManifests& out);

PermissionManifests build_permission_manifests();

}  // namespace novra::shell::access
