#pragma once
// Replacing a file so that readers see either the old or the complete new
// content, and a crash at any moment leaves one of the two on disk:
//   1. create the target's missing parent folders;
//   2. create a temporary file beside the target (same folder, so the rename
//      never crosses file systems), "<file name>.tmp-<pid>", or
//      "<file name>.tmp-<pid>-<counter>-<random>" with `unique_temp_name`;
//      a target without a file name gives ".tmp-<pid>";
//   3. write every byte (EINTR and short writes are continued), fsync, close;
//   4. rename(2) over the target, which replaces it atomically;
//   5. fsync the folder so that the rename itself is durable.
// The target is never deleted first. On a failure before the rename the
// temporary file is removed and the old document stays as it was; on a
// failure of step 5 the new content is already in place.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file_error.hpp"

namespace novra::platform {

struct AtomicWriteOptions {
  // Applied to the new file (the process umask still removes bits).
  mode_t mode = 0644;
  // The plain "<name>.tmp-<pid>" of two threads writing the same target would
  // collide; callers that may do that ask for a per-call name.
  bool unique_temp_name = false;
};

// Every error names `target`, never the temporary path.
[[nodiscard]] std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target,
                                                 std::span<const std::byte> bytes,
                                                 const AtomicWriteOptions& options = {});
[[nodiscard]] std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target,
                                                 std::string_view bytes,
                                                 const AtomicWriteOptions& options = {});

// Step 5 alone, for a writer that renames a file of its own into `folder`:
// 0, or the errno of the open or the fsync.
[[nodiscard]] int sync_folder(const std::filesystem::path& folder);

// The temporary path step 2 uses for `target` (the plain form; the unique form
// adds "-<counter>-<random>").
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid);

// The pid in a temporary name of step 2 (either form, and the
// ".<name>.tmp-<pid>-<counter>" of the blob pool), or nothing for any other name.
std::optional<pid_t> atomic_temp_owner(std::string_view file_name);

// Removes the temporary files that writers which are no longer running left
// under `root` and its subfolders when they were killed between steps 2 and 4.
// Only regular files are removed; links are neither followed nor removed, and
// the temporaries of running processes (this one included) stay. Answers how
// many were removed.
std::size_t remove_stale_atomic_temps(const std::filesystem::path& root);

}  // namespace novra::platform
