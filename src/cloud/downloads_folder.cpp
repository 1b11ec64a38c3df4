/*
 * Finds the Downloads folder by trying its sources in a fixed order and returning the first path
 * it gets, from the desktop's own settings down to a temporary folder. The settings file is read
 * line by line, and expand turns a quoted value into a path. A source that is missing or unusable
 * is passed over, so the search moves on instead of failing.
 */
#include "src/cloud/downloads_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

namespace novra::app::cloud {
namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "$HOME/x" or "/x"; anything else is not a folder the desktop would use.
std::optional<std::filesystem::path> expand(std::string_view value, const std::filesystem::path& home) {
  if (value.starts_with("$HOME")) {
    // The character after "$HOME" must be a slash or the end: "$HOMEWORK/x" names another
    // variable.
    std::string_view rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (home.empty()) return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // A folder set to the home folder itself means "disabled".
    if (rest.empty()) return std::nullopt;
    // The leading slashes had to go first, because joining home with "/x" would discard home and
    // give "/x".
    return home / std::string(rest);
  }
  if (value.starts_with('/')) return std::filesystem::path(std::string(value));
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs_download(std::string_view text, const std::filesystem::path& home) {
  // Overwritten by each well-formed line, so a later value that expand refuses also clears an
  // earlier good one.
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = trim_blank(raw);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // The size test comes first because a lone quote is both the front and the back of its text.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.find('"') != std::string_view::npos) continue;
    found = expand(value, home);  // the last line wins, as when the file is sourced
  }
  return found;
}

std::filesystem::path downloads_folder(const EnvLookup& lookup) {
  EnvLookup env = lookup ? lookup : [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // A variable that is set but empty counts as not set.
  auto set = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  std::filesystem::path home = set("HOME").value_or("");
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored and ~/.config is used in its place.
  if (auto xdg = set("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') config = *xdg;
  else if (!home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      if (auto dir = parse_user_dirs_download(text.str(), home)) return *dir;
    }
  }
  if (auto exported = set("XDG_DOWNLOAD_DIR"); exported && exported->front() == '/') return *exported;
  if (auto profile = set("USERPROFILE")) return std::filesystem::path(*profile) / "Downloads";
  if (!home.empty()) return home / "Downloads";
  if (auto root = platform::private_temp_root()) return *root;
  return platform::temp_dir();
}

}  // namespace novra::app::cloud
