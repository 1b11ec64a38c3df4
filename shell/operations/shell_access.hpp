#pragma once
// What the program hands its shell at start-up for the shell's own
// operations: the access table (with the manifests it came from) and the
// application's identity that the application family answers.
#include <string>

#include "shell/access/access_table.hpp"
#include "shell/access/permission_manifest.hpp"

namespace novra::shell {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

struct ShellAccess {
  access::AccessTable table;
  access::PermissionManifests manifests;
  AppIdentity app;
};

}  // namespace novra::shell
