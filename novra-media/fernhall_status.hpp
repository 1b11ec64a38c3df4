#pragma once
// How far this machine is set up for the studio's Fernhall tool set, read
// from files only: MAYA_MODULE_PATH and FERNHALL_DEV_ROOT at machine level
// (/etc/environment, then /etc/environment.d/*.conf) and at user level
// (~/.config/environment.d/*.conf), the sign-in sync as the XDG autostart
// entry "Fernhall_Sync.desktop", and the tool set's own module, version and
// last-sync files. The setup opens the tool set's setup.sh in a terminal.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "platform/runtime.hpp"
#include "platform/runtime.hpp"

namespace novra::media {

inline constexpr std::size_t kFernhallTextLimit = 16384;
inline constexpr std::string_view kFernhallSetupDefault = "/mnt/studio/Fernhall/setup/artist/setup.sh";
inline constexpr std::string_view kFernhallAutostartEntry = "Fernhall_Sync.desktop";

// Where the machine and the user keep their environment and autostart files.
struct FernhallPlaces {
  std::filesystem::path etc;          // environment, environment.d/
  std::filesystem::path user_config;  // environment.d/, autostart/
};
FernhallPlaces fernhall_places();  // /etc and $XDG_CONFIG_HOME

struct FernhallStatus {
  std::string root;
  bool rootExists = false;
  bool hasModuleFile = false;
  std::map<std::string, std::string> version;
  std::map<std::string, std::string> lastSync;
  std::optional<std::string> modulePathMachine;
  std::optional<std::string> modulePathUser;
  bool modulePathIncludesRoot = false;
  bool processModulePathIncludesRoot = false;
  bool loginSyncRegistered = false;
  std::optional<std::string> devRoot;
  bool devRootExists = false;
};
void write_json(core::json::Writer& w, const FernhallStatus& s);

// The root trimmed; invalidArgument "the Fernhall folder must be an absolute
// path" unless it is absolute, at most 4096 bytes, without NUL or "..".
[[nodiscard]] std::expected<std::string, core::ApiError> fernhall_root_arg(std::string_view root);

FernhallStatus fernhall_status(const std::string& root, const FernhallPlaces& places);

// The last assignment of `name` in the environment files (unexpanded, quotes
// removed); the machine's list is /etc/environment then environment.d/*.conf
// in name order, the user's its environment.d/*.conf.
std::optional<std::string> machine_environment_value(const FernhallPlaces& places, std::string_view name);
std::optional<std::string> user_environment_value(const FernhallPlaces& places, std::string_view name);

// `list` is ":"-separated; entries and folder are compared after trimming,
// expanding $NAME and ${NAME} and dropping trailing "/".
bool module_path_contains(std::string_view list, std::string_view folder);
// $NAME and ${NAME} from this process's environment; unset ones stay as written.
std::string expand_env_refs(std::string_view text);
// A regular file of at most 16384 bytes holding UTF-8.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path);
// "key: value" lines; keys lower-cased, 1 to 40 of [a-z0-9_-]; the last wins.
std::map<std::string, std::string> parse_key_value_lines(std::string_view text);

// NOVRA_FERNHALL_SETUP when set, else the studio share's default.
std::filesystem::path fernhall_setup_script();
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> fernhall_setup(const std::filesystem::path& script,
                                                                                platform::Runtime& reaper);

}  // namespace novra::media
