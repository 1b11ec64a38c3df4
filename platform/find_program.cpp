/*
 * Resolves a program name by testing candidates in search order and returns the first match as
 * built, without resolving links. The one-argument form supplies the search path to the other.
 */
#include "platform/find_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace novra::platform {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // Folders can pass the X_OK check too, so the regular-file test is needed.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  while (true) {
    const auto colon = search_path.find(':');
    // Without a colon this takes the whole rest, so the last entry is tried before the loop ends.
    const auto entry = search_path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      auto candidate = std::filesystem::path(entry) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::string_view(path) : std::string_view("/bin:/usr/bin"));
}

}  // namespace novra::platform
