/*
 * Finds the Downloads folder by trying one source after another and returning the first that
 * answers, reading the environment and the configuration file afresh on each call.
 */
#include "novra-cloud/downloads_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

namespace novra::cloud {

std::filesystem::path downloads_folder(const EnvLookup& lookup) {
  EnvLookup env = lookup ? lookup : [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // An empty variable counts as unset, which also makes the front() calls below valid.
  auto set = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  std::filesystem::path home = set("HOME").value_or("");
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME; with neither, the file
  // lookup is skipped.
  if (auto xdg = set("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') config = *xdg;
  else if (!home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      // A file without a usable entry falls through to the environment variables below.
      if (auto dir = platform::user_dirs_entry(text.str(), "DOWNLOAD", home)) return *dir;
    }
  }
  if (auto exported = set("XDG_DOWNLOAD_DIR"); exported && exported->front() == '/') return *exported;
  if (auto profile = set("USERPROFILE")) return std::filesystem::path(*profile) / "Downloads";
  if (!home.empty()) return home / "Downloads";
  if (auto root = platform::private_temp_root()) return *root;
  return platform::temp_dir();
}

}  // namespace novra::cloud
