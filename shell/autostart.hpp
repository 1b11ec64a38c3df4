#pragma once
// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when unset).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_error.hpp"

namespace novra::shell {

struct AutostartEntry {
  std::string name;                 // shown name and file name
  std::filesystem::path program;    // the program to start
  std::vector<std::string> args;    // extra launch arguments
};

// Nothing when the user has no configuration folder.
std::optional<std::filesystem::path> autostart_file(const std::string& name);
// The entry's text, with Exec quoted as desktop entries require.
std::string autostart_desktop_text(const AutostartEntry& entry);

[[nodiscard]] std::expected<void, ShellError> autostart_enable(const AutostartEntry& entry);
[[nodiscard]] std::expected<void, ShellError> autostart_disable(const std::string& name);
bool autostart_is_enabled(const std::string& name);

// The running program's own path.
std::filesystem::path current_program();

}  // namespace novra::shell
