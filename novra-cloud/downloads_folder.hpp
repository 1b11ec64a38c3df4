#pragma once
// The user's Downloads folder as the desktop knows it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace novra::cloud {

// Reads the environment through `env` (std::getenv by default): the
// desktop's download folder ($XDG_CONFIG_HOME or ~/.config, user-dirs.dirs,
// then an exported XDG_DOWNLOAD_DIR), else USERPROFILE/Downloads, else
// HOME/Downloads, else the per-user temporary root. Never creates it.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::filesystem::path downloads_folder(const EnvLookup& env = {});

}  // namespace novra::cloud
