#pragma once
// The permission data of one command family of the shell: which named
// permissions a window can be granted, what each allows or denies, and the
// family's default set. Compiled into the program (family_manifests.hpp) and
// only read at run time.
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::shell::access {

// Values a command that honours scopes checks its input against.
struct Scope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
  bool operator==(const Scope&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;  // command names
  std::vector<std::string> denied;
  Scope scope;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of this family ("allow-x") or sets of another ("core:path:default").
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string family;  // "core:window", "opener", ...
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier, byte order
};

// Family key to manifest, in key order.
using PermissionManifests = std::map<std::string, PermissionManifest>;

// "allow-" / "deny-" followed by the command with each "_" made "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// Files the manifest under its family key; each family is added once.
void add_manifest(PermissionManifests& out, PermissionManifest manifest);

// A manifest whose every command has its allow and deny permission and
// nothing else; `default_set` lists permission identifiers in set order.
PermissionManifest manifest_by_naming_rule(std::string family, std::initializer_list<std::string_view> commands,
                                           std::initializer_list<std::string_view> default_set);

}  // namespace novra::shell::access
