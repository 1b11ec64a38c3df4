/*
 * Walks the folder depth first, deleting old files before trying the folder that held them.
 */
#include "src/startup/open_files_purge.hpp"

#include <system_error>

namespace novra::app::startup {
namespace {

void purge_folder(const std::filesystem::path& dir, std::filesystem::file_time_type now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be opened ends here, as if it were empty.
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    std::error_code st;
    const auto status = entry.symlink_status(st);
    if (st) continue;
    // Links are the entries themselves, neither files nor folders: left alone.
    if (std::filesystem::is_symlink(status)) continue;
    if (std::filesystem::is_directory(status)) {
      purge_folder(entry.path(), now);
      std::error_code ignored;
      // The non-recursive remove matters: a folder still holding a recent file or a link stays. An
      // empty one goes whatever its age.
      std::filesystem::remove(entry.path(), ignored);  // fails while something is left inside
      continue;
    }
    std::error_code t;
    if (!std::filesystem::is_regular_file(status)) continue;
    const auto written = std::filesystem::last_write_time(entry.path(), t);
    if (t) continue;
    auto age = now - written;
    if (age < std::filesystem::file_time_type::duration::zero()) age = std::filesystem::file_time_type::duration::zero();
    // Strictly greater: a file 86400 seconds old stays, one of 86401 goes. One dated 100 seconds
    // ahead has its age of -100 raised to 0 and stays.
    if (age > kOpenFilesMaxAge) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

void purge_open_files(const std::filesystem::path& dir, std::filesystem::file_time_type now) {
  purge_folder(dir, now);
}

}  // namespace novra::app::startup
