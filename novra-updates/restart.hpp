#pragma once
// Restarting the program: after its orderly shutdown the process replaces
// itself with the program at the path /proc/self/exe named at start-up, so
// that a build swapped in under that path is the one that runs.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "novra-updates/update_error.hpp"

namespace novra::updates {

[[nodiscard]] std::expected<std::filesystem::path, UpdateError> running_program_path();

// `args` holds every argument, the program's own name first. Returns only
// when the exec failed.
UpdateError exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace novra::updates
