#pragma once
// The PATH lookup of execvp, done before starting a child so that nothing but
// execve runs between fork and exec.
#include <filesystem>
#include <optional>
#include <string_view>

namespace novra::platform {

// A name holding a "/" is taken as a path and only checked. Otherwise each
// absolute entry of `search_path` (":"-separated) is tried in order; empty and
// relative entries are skipped, since they would run whatever the current
// folder holds. The first regular file this process may execute wins.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);
// The same with $PATH, or "/bin:/usr/bin" when PATH is unset.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace novra::platform
