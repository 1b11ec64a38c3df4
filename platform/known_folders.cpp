/*
 * Answers each folder lookup from the environment first and falls back to a path under the home
 * folder, the passwd entry or a fixed path. Most lookups build on home_dir(); xdg_user_dir() also
 * finds the desktop's settings file through xdg_config_home() and has user_dirs_entry() parse it.
 * machine_id() stands apart and reads its file through a raw descriptor, so that it can return
 * exact errno values.
 */
#include "platform/known_folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace novra::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the same test as a relative one, its first character being the
  // terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when the system states no limit; the buffer then starts at 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r() returns the error number itself. ERANGE means the buffer was too small, so it
  // doubles until the entry fits.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // pw_dir points into the buffer, so it is copied into a path before the buffer goes.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* under_home) {
  if (auto set = absolute_env(variable)) return set;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / under_home;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "$HOME/x" or "/x"; anything else is not a folder the desktop would use.
std::optional<std::filesystem::path> expand_user_dir(std::string_view value, const std::filesystem::path& home) {
  // With home /home/u, "$HOME/Music" gives /home/u/Music, while "$HOMES/x" is refused because no
  // slash follows the variable. Leading slashes are stripped since joining an absolute path would
  // replace the home folder.
  if (value.starts_with("$HOME")) {
    std::string_view rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (home.empty()) return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return home / std::string(rest);
  }
  if (value.starts_with('/')) return std::filesystem::path(std::string(value));
  return std::nullopt;
}

// Takes any char value; std::isspace() is undefined for negative ones.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto set = absolute_env("HOME")) return set;
  return passwd_home();
}

std::optional<std::filesystem::path> xdg_data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> xdg_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> xdg_cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> roaming_app_data() { return xdg_data_home(); }
std::optional<std::filesystem::path> local_app_data() { return xdg_data_home(); }

std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
  // The "_DIR=" ending makes the key match whole: DOWNLOAD does not match XDG_DOWNLOADS_DIR.
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = trim_blank(raw);
    if (line.empty() || line.front() == '#' || !line.starts_with(prefix)) continue;
    std::string_view value = line.substr(prefix.size());
    // The length test keeps a single quote from serving as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.find('"') != std::string_view::npos) continue;
    // Assigned even when empty, so a later quoted but unusable value cancels an earlier good one;
    // the lines skipped above leave it alone.
    found = expand_user_dir(value, home);
  }
  return found;
}

std::optional<std::filesystem::path> xdg_user_dir(std::string_view key, std::string_view under_home) {
  auto home = home_dir();
  if (auto config = xdg_config_home()) {
    // A missing file just yields empty text, which leads to the fallback below.
    std::ifstream in(*config / "user-dirs.dirs");
    std::stringstream text;
    text << in.rdbuf();
    // Without a home folder an absolute entry still works; only "$HOME" entries are refused.
    if (auto dir = user_dirs_entry(text.str(), key, home.value_or(std::filesystem::path()))) return dir;
  }
  if (!home) return std::nullopt;
  return *home / under_home;
}

std::optional<std::filesystem::path> downloads_dir() { return xdg_user_dir("DOWNLOAD", "Downloads"); }

std::filesystem::path temp_dir() {
  if (auto set = absolute_env("TMPDIR")) return *set;
  return "/tmp";
}

std::filesystem::path machine_wide_data() { return "/var/lib"; }

std::expected<std::string, std::error_code> machine_id(const std::filesystem::path& file) {
  auto errno_code = [](int e) { return std::unexpected(std::error_code(e, std::generic_category())); };
  int raw;
  do {
    raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return errno_code(errno);
  UniqueFd fd(raw);
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_code(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each piece of at most 256 bytes, so a huge or endless file is given up early.
    if (text.size() > 4096) return errno_code(EFBIG);  // not a machine id
  }
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  if (begin == end) return errno_code(ENODATA);
  return text.substr(begin, end - begin);
}

}  // namespace novra::platform
