#pragma once
// Opening a script in a new terminal window of the desktop, titled
// "Novra - <title>", that stays open after the script ends. The terminal is
// the desktop's x-terminal-emulator, else a GNOME or KDE terminal; the script
// and its interpreter reach it as separate arguments, never as a shell line.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/runtime.hpp"
#include "platform/runtime.hpp"

namespace novra::media {

enum class ScriptKind : std::uint8_t { Shell, Python };

inline constexpr std::array<std::string_view, 3> kTerminalPrograms = {"x-terminal-emulator", "gnome-terminal", "konsole"};

// What runs inside the window: a fixed shell program that runs its
// arguments, reports the exit code and waits for Enter.
std::vector<std::string> console_inner_command(ScriptKind kind, const std::filesystem::path& script,
                                               const std::optional<std::filesystem::path>& interpreter);
// The terminal's own arguments around the inner command.
std::vector<std::string> terminal_argv(const std::filesystem::path& terminal, std::string_view title,
                                       const std::vector<std::string>& inner);

// python3, then python, on PATH.
std::optional<std::filesystem::path> find_python_interpreter();

// Starts the terminal and returns; the window's life is its own.
[[nodiscard]] std::expected<void, core::ApiError> console_launch(ScriptKind kind, const std::filesystem::path& script,
                                                               const std::optional<std::filesystem::path>& interpreter,
                                                               std::string_view title,
                                                               const std::filesystem::path& working_dir,
                                                               platform::Runtime& reaper);

}  // namespace novra::media
