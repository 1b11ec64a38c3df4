/*
 * Finds the running executable's path and replaces the process with the program at a given path.
 */
#include "novra-updates/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace novra::updates {

// Call this before an update swaps the folders: the link follows the running file through renames
// and would afterwards name the old build.
std::expected<std::filesystem::path, UpdateError> running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(UpdateError{"cannot read the running program's path: " + ec.message()});
  return path;
}

UpdateError exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // Borrowed, not copied: args must outlive the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return UpdateError{"cannot start " + program.string() + ": " + std::strerror(errno)};
}

}  // namespace novra::updates
