#include "shell/access/permission_manifest.hpp"

#include <algorithm>
#include <cassert>

namespace novra::shell::access {
namespace {

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

void add_manifest(PermissionManifests& out, PermissionManifest manifest) {
  const std::string key = manifest.family;
  [[maybe_unused]] const bool fresh = out.emplace(key, std::move(manifest)).second;
  assert(fresh && "each family is built once");
}

PermissionManifest manifest_by_naming_rule(std::string family, std::initializer_list<std::string_view> commands,
                                           std::initializer_list<std::string_view> default_set) {
  PermissionManifest m;
  m.family = std::move(family);
  m.default_set.identifier = "default";
  for (std::string_view id : default_set) m.default_set.permissions.emplace_back(id);
  for (std::string_view c : commands) {
    Permission allow{allow_identifier(c), {std::string(c)}, {}, {}};
    Permission deny{deny_identifier(c), {}, {std::string(c)}, {}};
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  return m;
}

}  // namespace novra::shell::access
