#pragma once
// Where the Windows known folders live on Linux. Each lookup reads the
// environment at the time of the call; none of them creates anything.
//
//   home_dir()           $HOME when set and absolute, else the passwd entry
//                        of the current user.
//   xdg_data_home()      $XDG_DATA_HOME when set and absolute (the XDG rule:
//                        relative values are ignored), else $HOME/.local/share.
//   xdg_config_home()    $XDG_CONFIG_HOME, else $HOME/.config.
//   xdg_cache_home()     $XDG_CACHE_HOME, else $HOME/.cache.
//   roaming_app_data()   the roaming application-data folder: xdg_data_home().
//   local_app_data()     the local (not roaming) application-data folder: also
//                        xdg_data_home(); Linux has no roaming profiles, and
//                        keeping both in one place means data written under
//                        either name is found under the other.
//   xdg_user_dir(k, d)   a user folder: XDG_<k>_DIR of
//                        $XDG_CONFIG_HOME/user-dirs.dirs (user_dirs_entry),
//                        else $HOME/<d>.
//   downloads_dir()      the Downloads known folder: xdg_user_dir("DOWNLOAD",
//                        "Downloads").
//   temp_dir()           $TMPDIR when set and absolute, else /tmp. Shared by
//                        every user: private temporary files go under
//                        private_temp_root() instead.
//   machine_wide_data()  ProgramData: /var/lib.
//   machine_id()         the registry's MachineGuid: /etc/machine-id, trimmed.
//
// The data root override NOVRA_DATA_DIR is applied by the stores on top of
// these, not here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace novra::platform {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_cache_home();
std::optional<std::filesystem::path> roaming_app_data();
std::optional<std::filesystem::path> local_app_data();
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key, std::string_view under_home);
// The XDG_<key>_DIR line of a user-dirs.dirs text: XDG_<key>_DIR="$HOME/x" or
// an absolute path in double quotes, blanks around the line and "#" comments
// allowed, the last such line winning as when the file is sourced. None when
// there is none or it is not usable: unquoted, relative, "$HOME" without a
// home, or the home folder itself (the desktop's way of turning one off).
std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);
std::optional<std::filesystem::path> downloads_dir();
std::filesystem::path temp_dir();
std::filesystem::path machine_wide_data();

// The file's content with white space trimmed at both ends. A missing or
// unreadable file gives its errno; an empty one (as on a system that has not
// finished its first boot) gives ENODATA.
[[nodiscard]] std::expected<std::string, std::error_code> machine_id(
    const std::filesystem::path& file = "/etc/machine-id");

}  // namespace novra::platform
