/*
 * Opens a script in a desktop terminal window and keeps that window open until Enter is pressed.
 * console_inner_command builds the command that runs inside the window, terminal_argv wraps it in
 * the options of the terminal found, and console_launch spawns the result. Everything travels as
 * an argument vector, so spaces or quotes in a path need no escaping.
 */
#include "novra-media/console_launch.hpp"

#include "platform/find_program.hpp"
#include "platform/process_alive.hpp"
#include "platform/spawn_process.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

// The arguments after the program name are the command; nothing of them is
// ever read as shell text.
constexpr std::string_view kHoldOpen =
    "\"$@\"; code=$?; printf '\\n[finished with exit code %d \xE2\x80\x94 press Enter to close]\\n' \"$code\"; read _";

}  // namespace

std::vector<std::string> console_inner_command(ScriptKind kind, const fs::path& script,
                                               const std::optional<fs::path>& interpreter) {
  // The word after the program text becomes $0, so "$@" starts at the interpreter. Without that
  // word the interpreter itself would be taken as $0 and dropped from the command.
  std::vector<std::string> inner = {"/bin/sh", "-c", std::string(kHoldOpen), "novra-console"};
  if (kind == ScriptKind::Python) inner.push_back(interpreter ? interpreter->string() : "python3");
  else inner.push_back("/bin/sh");
  inner.push_back(script.string());
  return inner;
}

std::vector<std::string> terminal_argv(const fs::path& terminal, std::string_view title, const std::vector<std::string>& inner) {
  const std::string window_title = "Novra - " + std::string(title);
  const std::string name = terminal.filename().string();
  std::vector<std::string> argv = {terminal.string()};
  // The file name alone picks the syntax, so /usr/bin/konsole gets `-p tabtitle=… -e`. The last
  // option of each form ends the terminal's own options, so the inner command must come right
  // after it.
  if (name == "gnome-terminal") argv.insert(argv.end(), {"--title", window_title, "--"});
  else if (name == "konsole") argv.insert(argv.end(), {"-p", "tabtitle=" + window_title, "-e"});
  else argv.insert(argv.end(), {"-T", window_title, "-e"});  // the x-terminal-emulator interface
  argv.insert(argv.end(), inner.begin(), inner.end());
  return argv;
}

std::optional<fs::path> find_python_interpreter() {
  if (auto p = platform::find_program("python3")) return p;
  return platform::find_program("python");
}

std::expected<void, core::ApiError> console_launch(ScriptKind kind, const fs::path& script,
                                                   const std::optional<fs::path>& interpreter, std::string_view title,
                                                   const fs::path& working_dir, platform::Runtime& reaper) {
  if (kind == ScriptKind::Python && !interpreter)
    return std::unexpected(
        core::api_error_not_found("Python is not installed on this computer (no `python3` or `python` on PATH)", std::nullopt));
  std::optional<fs::path> terminal;
  // The first program found wins; if none is, the last assignment leaves `terminal` empty for the
  // check below.
  for (std::string_view name : kTerminalPrograms)
    if ((terminal = platform::find_program(name))) break;
  if (!terminal)
    return std::unexpected(
        core::api_error_io("open console: no terminal emulator found (x-terminal-emulator, gnome-terminal, konsole)"));
  platform::ProcessSpec process;
  process.argv = terminal_argv(*terminal, title, console_inner_command(kind, script, interpreter));
  process.working_dir = working_dir;
  // The script reads and writes through the new window's terminal, so the launcher offers no
  // streams of its own.
  auto child = platform::spawn_process(process, platform::StdioSetup{platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
  if (!child) return std::unexpected(core::api_error_io("open console: " + child.error().text()));
  // An ended child stays a zombie until it is waited for, and this function returns long before
  // that. Success therefore means that the terminal started, not that the script succeeded.
  platform::reap_when_done(reaper, child->pid);
  return {};
}

}  // namespace novra::media
