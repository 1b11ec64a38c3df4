/*
 * Normalises a target and then decides whether it may be saved. Cleaning has to come first,
 * because the tests refuse the white space that it removes. The tests are allow lists for names
 * and folders, and a scan for white space in the address, so they change nothing and report the
 * first field that fails.
 */
#include "novra-deploy/target_rules.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"

namespace novra::deploy {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

core::ApiError refused(std::string_view message) { return core::api_error_invalid_argument(message); }

}  // namespace

// The leading "-" is refused because ssh would read an argument that starts with it as an option;
// the user name opens the destination argument.
bool deploy_is_safe_name(std::string_view text, std::optional<char> extra) {
  if (text.empty() || text.size() > 253 || text.front() == '-') return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-' && !(extra && c == *extra)) return false;
  return true;
}

bool deploy_is_project_dir(std::string_view text) {
  if (text.empty() || text.size() > 256 || text.front() != '/') return false;
  for (char c : text)
    if (!ascii_alnum(c) && c != '/' && c != '_' && c != '.' && c != '-') return false;
  // Only a whole segment counts: "/srv/../etc" yields "", "srv" and then "..", which is refused,
  // while "/srv/..a" passes.
  std::string_view rest = text;
  for (;;) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool deploy_is_server_address(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  // Trimming removes exactly the White_Space characters: a text that one of
  // them splits still has it inside after trimming each piece.
  std::string_view rest = text;
  while (!rest.empty()) {
    const core::Utf8Char ch = core::utf8_decode_first(rest);
    // A decoded length of 0 is taken as one byte, so the loop still advances and ends.
    const std::size_t len = ch.length == 0 ? 1 : ch.length;
    if (core::unicode_trim(rest.substr(0, len)).empty()) return false;
    rest.remove_prefix(len);
  }
  return true;
}

// Works on its own copy, so the caller's target stays as entered. A label made of blanks becomes
// empty here, which the check then refuses.
DeployTarget deploy_target_cleaned(DeployTarget t) {
  t.label = std::string(core::unicode_trim(t.label));
  t.sshHost = std::string(core::unicode_trim(t.sshHost));
  t.sshUser = std::string(core::unicode_trim(t.sshUser));
  t.serverUrl = core::trim_trailing_slashes(t.serverUrl);
  t.projectDir = core::trim_trailing_slashes(t.projectDir);
  return t;
}

std::expected<void, core::ApiError> deploy_target_check(const DeployTarget& t) {
  if (t.label.empty()) return std::unexpected(refused("Give the server a name."));
  // The extra ":" lets an IPv6 address through as the host; the user name gets no such exception.
  if (!deploy_is_safe_name(t.sshHost, ':'))
    return std::unexpected(refused("The SSH host contains characters that aren't allowed"));
  if (!deploy_is_safe_name(t.sshUser, std::nullopt))
    return std::unexpected(refused("The SSH user contains characters that aren't allowed"));
  if (!deploy_is_project_dir(t.projectDir))
    return std::unexpected(refused("The project folder contains characters that aren't allowed"));
  if (t.sshPort == 0) return std::unexpected(refused("The SSH port must be 1-65535."));
  if (!deploy_is_server_address(t.serverUrl))
    return std::unexpected(refused("The server address must start with http:// or https://"));
  return {};
}

}  // namespace novra::deploy
