#pragma once
// Files and folders that only the current user may touch (what access lists
// for the current user are on Windows): files 0600, folders 0700, then
// checked with stat. A check fails when the path is a symbolic link or of the
// wrong type, belongs to another user, or leaves any bit for group or others;
// the error's detail says which of these it was.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/file_error.hpp"

namespace novra::platform {

enum class PrivateKind : std::uint8_t { file, folder };

// The stat check alone (lstat: a link is never followed).
[[nodiscard]] std::expected<void, FileError> check_private(const std::filesystem::path& path, PrivateKind kind);

// Creates the folder and its missing parents, each 0700. A folder that is
// already there and ours is brought down to 0700; one owned by another user,
// or a link, is refused and left alone.
[[nodiscard]] std::expected<void, FileError> create_private_dir(const std::filesystem::path& path);

// write_file_atomic with mode 0600, missing parents created 0700, and the
// result checked. Existing parent folders are left as they are.
[[nodiscard]] std::expected<void, FileError> write_private_file_atomic(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes);
[[nodiscard]] std::expected<void, FileError> write_private_file_atomic(const std::filesystem::path& path,
                                                         std::string_view bytes);

// Sets 0600 on a file or 0700 on a folder that we own, then checks it.
[[nodiscard]] std::expected<void, FileError> restrict_to_current_user(const std::filesystem::path& path);

// The per-user root for temporary files and folders, created and checked on
// each call: $XDG_RUNTIME_DIR/novra when that folder is ours and 0700 (as the
// XDG rules require of it), else xdg_cache_home()/novra/tmp. Never a
// predictable name in the shared /tmp.
[[nodiscard]] std::expected<std::filesystem::path, FileError> private_temp_root();

// mkdtemp of "<prefix>XXXXXX" under private_temp_root(). The prefix may not
// hold a "/".
[[nodiscard]] std::expected<std::filesystem::path, FileError> make_private_temp_dir(std::string_view prefix);

}  // namespace novra::platform
