/*
 * Turns a failed file step into a one-line message: file_error() packs step, path and errno value,
 * and text() joins them later with the wording of file_step_name().
 */
#include "platform/file_error.hpp"

#include <fmt/format.h>

namespace novra::platform {

std::string_view file_step_name(FileStep step) {
  switch (step) {
    case FileStep::create_folder: return "create folder";
    case FileStep::open_temp: return "open temporary file for";
    case FileStep::write: return "write";
    case FileStep::sync_file: return "flush";
    case FileStep::close: return "close";
    case FileStep::rename: return "rename into";
    case FileStep::sync_folder: return "flush folder of";
    case FileStep::set_mode: return "set mode of";
    case FileStep::check: return "check";
    case FileStep::make_temp_dir: return "make temporary folder in";
    case FileStep::read: return "read";
  }
  // Reached only by a value outside the enumerators, as the switch covers each one.
  return "access";
}

std::string FileError::text() const {
  // Without a detail, ENOENT while reading /a gives "read /a: No such file or directory".
  return fmt::format("{} {}: {}", file_step_name(step), path.string(),
                     detail.empty() ? error.message() : detail);
}

FileError file_error(FileStep step, std::filesystem::path path, int errno_value) {
  return FileError{step, std::move(path), std::error_code(errno_value, std::generic_category()), {}};
}

}  // namespace novra::platform
