#pragma once
// Access lists for the current user, on Linux the owner's mode bits: a file
// becomes 0600 and a folder 0700, and stat proves afterwards that no broad
// group can write it. The broad groups are the ones a mode can name besides
// the owner: "others" (every other account on the machine) and the owning
// group, shown as "group <name>" (or "group <gid>" when it has no name).
//
// Errors carry texts worded as callers show them:
//   "chmod harden failed (<os error>)"   the mode could not be set
//   "stat verify: <os error>"            the result could not be read back
//   "token file still writable by <names joined by ", ">"
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform_error.hpp"

namespace novra::platform {

// The broad groups that hold a write right in `st`, "others" first, each once.
std::vector<std::string> acl_broad_writer(const struct stat& st);

// The last part of the path is never followed when it is a link: a link is
// refused rather than its target changed.
[[nodiscard]] std::expected<void, PlatformError> acl_restrict_to_current_user(const std::filesystem::path& path);

// The broad groups that may write in `folder` (links followed).
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> acl_folder_broad_writers(const std::filesystem::path& folder);

}  // namespace novra::platform
