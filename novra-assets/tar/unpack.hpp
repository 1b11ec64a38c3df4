#pragma once
// Unpacking a gzip-compressed tar archive into a folder without ever writing
// outside it. Only regular files and folders are made; links, devices and
// the like are skipped, and no existing link below the folder is followed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "novra-assets/tar/unpack_limits.hpp"
#include "novra-core/api_error.hpp"

namespace novra::assets::tar {

enum class UnpackLayout : std::uint8_t {
  as_stored,        // entries land at their own paths
  drop_top_folder,  // packed folders: the first part of every path is dropped
};

// `dest` must exist. Entries are taken in order: "/" and a backslash both separate
// parts; a path with a root part (a leading separator or a drive prefix such
// as "C:") or a ".." part rejects the archive (invalidArgument "archive contains an unsafe
// path"); "." parts are dropped and an entry with nothing left is skipped; a
// path that would pass through a link rejects it with invalidArgument
// "archive entry escapes the install folder". Read, decompression and file
// failures are io errors. A file that would take the unpacked total past
// `limits` rejects the archive with invalidArgument (the budget's refusal)
// before it is made. Entries written before a failure stay on disk.
// Returns the number of regular files written.
[[nodiscard]] std::expected<std::uint32_t, core::ApiError> targz_unpack_guarded(std::string_view archive,
                                                                  const std::filesystem::path& dest,
                                                                  UnpackLayout layout = UnpackLayout::as_stored,
                                                                  const UnpackLimits& limits = {});

}  // namespace novra::assets::tar
