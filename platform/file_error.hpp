#pragma once
// The error of the file primitives: which step failed, on which path, and the
// operating-system error. Atomic writes always name the target, never their
// temporary file, so that messages point at the document the user knows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace novra::platform {

enum class FileStep : std::uint8_t {
  create_folder,  // creating the target's missing parent folders
  open_temp,      // creating the temporary file beside the target
  write,          // writing the bytes
  sync_file,      // fsync of the temporary file
  close,          // closing the temporary file
  rename,         // rename(2) over the target
  sync_folder,    // fsync of the target's folder (the new content is in place)
  set_mode,       // chmod / fchmod
  check,          // the stat check of a private file or folder
  make_temp_dir,  // mkdtemp
  read,           // reading a file
};

// "create folder", "open temporary file", ...: used in error texts.
std::string_view file_step_name(FileStep step);

struct FileError {
  FileStep step = FileStep::write;
  std::filesystem::path path;
  // An errno value in std::generic_category(). Checks that find a wrong owner
  // or mode carry EACCES here and say what was wrong in `detail`.
  std::error_code error;
  std::string detail;

  // "<step> <path>: <detail or error text>".
  std::string text() const;
};

FileError file_error(FileStep step, std::filesystem::path path, int errno_value);

}  // namespace novra::platform
