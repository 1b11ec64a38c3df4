/*
 * Checks a URL against the glob patterns in a scope's JSON entries; url_in_scope asks any_matches
 * about the deny list first, so a denial wins.
 */
#include "shell/access/url_scope.hpp"

#include "shell/access/glob_pattern.hpp"

namespace novra::shell::access {
namespace {

bool any_matches(const std::vector<nlohmann::json>& entries, std::string_view url) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("url");
    if (it == e.end() || !it->is_string()) continue;
    if (GlobPattern(it->get_ref<const std::string&>()).matches(url)) return true;
  }
  return false;
}

}  // namespace

bool url_in_scope(const Scope& scope, std::string_view url) {
  if (scope.deny && any_matches(*scope.deny, url)) return false;
  // A scope without an allow list permits no URL.
  return scope.allow && any_matches(*scope.allow, url);
}

}  // namespace novra::shell::access
