#pragma once
// Which window may invoke which of the shell's own operations
// ("plugin:" + family + "|" + command), built once at start-up from the
// manifests and the window capabilities and never changed afterwards.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access/glob_pattern.hpp"
#include "shell/access/permission_manifest.hpp"
#include "shell/shell_error.hpp"

namespace novra::shell::access {

struct AccessEntry {
  bool local = true;  // a remote entry applies only to pages whose URL matches `remote_url`
  std::optional<GlobPattern> remote_url;
  std::vector<GlobPattern> windows;  // label patterns, in order
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
  std::string capability;  // the capability that granted it
};

struct AccessTable {
  // Whether the program's own commands from local pages are checked too.
  bool own_command_check = false;
  std::map<std::string, std::vector<AccessEntry>> allowed;
  std::map<std::string, std::vector<AccessEntry>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> family_scopes;  // by family as in the command key ("opener")
};

// One call from a page, as the shell saw it.
struct Invocation {
  std::string_view name;
  std::string_view webview_label;
  std::string_view window_label;
  bool local_page = false;  // served by the program itself (its own schemes)
  std::string_view page_url;
};

inline constexpr std::string_view kOperationPrefix = "plugin:";

// "plugin:window|close" for the command "close" of "core:window".
std::string command_key(std::string_view family, std::string_view command);
// "window" for "core:window"; other families stay as they are.
std::string_view family_in_key(std::string_view family);

// "Command <name> not allowed by ACL".
std::string acl_refusal_text(std::string_view name);

// Whether the invocation goes through the check at all.
bool checked(const AccessTable& table, const Invocation& call);

// The entries that apply, in table order, or the refusal text. An
// unchecked invocation passes with the entries it happens to match.
[[nodiscard]] std::expected<std::vector<const AccessEntry*>, ShellError> decide(const AccessTable& table,
                                                                                 const Invocation& call);

}  // namespace novra::shell::access
