/*
 * Decides whether a page's call may run by keeping the allowed and denied entries that fit the
 * caller. The lookup takes call.name as it stands, so names and map keys must be spelled alike.
 * The result is the matching allowed entries or an error with the refusal text.
 */
#include "shell/access/access_table.hpp"

namespace novra::shell::access {
namespace {

bool applies(const AccessEntry& e, const Invocation& call) {
  if (e.local != call.local_page) return false;
  if (!e.local && !(e.remote_url && e.remote_url->matches(call.page_url))) return false;
  // One matching webview or window label is enough; an entry with both lists empty fits no caller.
  for (const auto& p : e.webviews)
    if (p.matches(call.webview_label)) return true;
  for (const auto& p : e.windows)
    if (p.matches(call.window_label)) return true;
  return false;
}

// The pointers refer into the map's vectors, so they hold only while those stay unchanged.
std::vector<const AccessEntry*> applying(const std::map<std::string, std::vector<AccessEntry>>& entries,
                                         const Invocation& call) {
  std::vector<const AccessEntry*> out;
  auto it = entries.find(std::string(call.name));
  if (it == entries.end()) return out;
  for (const AccessEntry& e : it->second)
    if (applies(e, call)) out.push_back(&e);
  return out;
}

}  // namespace

// "core:window" and "window" both give "window", and so the same command key.
std::string_view family_in_key(std::string_view family) {
  if (family.starts_with("core:")) family.remove_prefix(5);
  return family;
}

std::string command_key(std::string_view family, std::string_view command) {
  std::string key(kOperationPrefix);
  key += family_in_key(family);
  key += '|';
  key += command;
  return key;
}

std::string acl_refusal_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool checked(const AccessTable& table, const Invocation& call) {
  return call.name.starts_with(kOperationPrefix) || !call.local_page || table.own_command_check;
}

std::expected<std::vector<const AccessEntry*>, ShellError> decide(const AccessTable& table, const Invocation& call) {
  std::vector<const AccessEntry*> entries = applying(table.allowed, call);
  // An unchecked call skips the deny lookup and may get an empty list, which is not a refusal.
  if (!checked(table, call)) return entries;
  // A deny held by the caller outweighs any allow.
  if (entries.empty() || !applying(table.denied, call).empty()) return std::unexpected(ShellError{acl_refusal_text(call.name)});
  return entries;
}

}  // namespace novra::shell::access
