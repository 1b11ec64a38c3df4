/*
 * Turns launch at login on and off by writing or removing one desktop entry. All three operations
 * find the file through autostart_file, so the name passed to disable or query must be the one it
 * was enabled under.
 */
#include "shell/autostart.hpp"

#include <fstream>
#include <system_error>

#include "platform/atomic_write.hpp"
#include "platform/known_folders.hpp"

namespace novra::shell {
namespace {

// An argument of Exec: quoted, with the characters the quoting reserves
// escaped, then "%" doubled and "\" escaped again for the string value.
std::string exec_arg(const std::string& arg) {
  // Two passes, because Exec is unescaped twice: first as a string value, then as a quoted
  // argument. The argument a$b becomes "a\$b" in the first pass and "a\\$b" in the second; 50%
  // becomes "50%%".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '%') out += "%%";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// A raw line break would end the value and let the rest be read as another key, so it is written
// as \n.
std::string value_text(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> autostart_file(const std::string& name) {
  auto config = platform::xdg_config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / (name + ".desktop");
}

std::string autostart_desktop_text(const AutostartEntry& entry) {
  std::string exec = exec_arg(entry.program.string());
  for (const auto& a : entry.args) exec += " " + exec_arg(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + value_text(entry.name) + "\n"
         "Comment=" + value_text(entry.name) + " startup script\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

std::expected<void, ShellError> autostart_enable(const AutostartEntry& entry) {
  const auto found = autostart_file(entry.name);
  if (!found) return std::unexpected(ShellError{"no configuration folder for the autostart entry"});
  const auto& file = *found;
  std::error_code ec;
  // The autostart folder may not exist for a new user. Enabling again replaces the earlier entry.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ShellError{"cannot create " + file.parent_path().string() + ": " + ec.message()});
  if (auto w = platform::write_file_atomic(file, autostart_desktop_text(entry)); !w) return std::unexpected(ShellError{w.error().text()});
  return {};
}

std::expected<void, ShellError> autostart_disable(const std::string& name) {
  const auto found = autostart_file(name);
  // Without a configuration folder there can be no entry, so this counts as done. A missing file
  // does too, since remove sets no error for it.
  if (!found) return {};
  const auto& file = *found;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) return std::unexpected(ShellError{"cannot remove " + file.string() + ": " + ec.message()});
  return {};
}

bool autostart_is_enabled(const std::string& name) {
  std::error_code ec;
  const auto file = autostart_file(name);
  // Only the file's presence counts; its contents are not read.
  return file && std::filesystem::is_regular_file(*file, ec);
}

std::filesystem::path current_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path means the link could not be read.
  return ec ? std::filesystem::path() : p;
}

}  // namespace novra::shell
