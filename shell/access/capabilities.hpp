#pragma once
// The grants the program is built with: window capabilities that name
// windows by label patterns and give them permissions from the manifests,
// and the derivation of the access table from them.
#include <string>
#include <vector>

#include "shell/access/access_table.hpp"
#include "shell/access/permission_manifest.hpp"

namespace novra::shell::access {

// A permission or set as a capability names it: the family key and an
// identifier ("core:window" + "allow-close", "core" + "default").
struct PermissionRef {
  std::string family;
  std::string identifier;
};

struct WindowCapability {
  std::string name;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = true;
  std::string remote_url;  // pattern, for a remote capability
  std::vector<PermissionRef> permissions;
};

// The main and chip windows' capability, then the overlay window's.
std::vector<WindowCapability> app_capabilities();

// Every held permission expanded through the manifests (a set into its
// members, a member that names another family's set into that set's), each
// allowed command given one entry per capability, in capability order; the
// scope of a permission that allows no command becomes its family's scope.
// A reference to a family or permission that does not exist is a build
// fault and stops the program.
AccessTable derive_access_table(const std::vector<WindowCapability>& capabilities,
                                const PermissionManifests& manifests);

// The table the program runs with.
AccessTable build_access_table(const PermissionManifests& manifests);

}  // namespace novra::shell::access
