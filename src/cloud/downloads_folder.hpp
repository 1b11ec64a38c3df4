#pragma once
// The user's Downloads folder as the desktop knows it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace novra::app::cloud {

// The XDG_DOWNLOAD_DIR line of `user_dirs_text` (the format of
// user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path in
// double quotes, "#" comments); none when it is missing or not usable.
std::optional<std::filesystem::path> parse_user_dirs_download(std::string_view user_dirs_text,
                                                              const std::filesystem::path& home);

// Reads the environment through `env` (std::getenv by default): the
// desktop's download folder ($XDG_CONFIG_HOME or ~/.config, user-dirs.dirs,
// then an exported XDG_DOWNLOAD_DIR), else USERPROFILE/Downloads, else
// HOME/Downloads, else the per-user temporary root. Never creates it.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::filesystem::path downloads_folder(const EnvLookup& env = {});

}  // namespace novra::app::cloud
