#pragma once
// Reading a file that was found by its name only (a material library beside a
// model, a document in a watched folder): the name must lead to a regular
// file of bounded size. A FIFO, a device or a socket is refused without
// blocking, and a file over the limit is refused before it is read, so that a
// "mat.mtl" FIFO can neither stall the reader nor an "x.md" link to /dev/zero
// exhaust its memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_error.hpp"
#include "platform/unique_fd.hpp"

namespace novra::platform {

enum class LinkPolicy : std::uint8_t { follow, refuse };

// Whether the path, links followed, names a regular file.
bool is_regular_file(const std::filesystem::path& path);

// The open descriptor (read-only, close-on-exec). Errors carry FileStep::read
// and the errno of open or fstat; a link under LinkPolicy::refuse is ELOOP, a
// non-regular file EINVAL and an oversized one EFBIG, each with a detail.
[[nodiscard]] std::expected<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path,
                                                                   LinkPolicy links, std::uint64_t max_bytes);

// The rest of the content of an open file (`path` names it in errors),
// refused once it passes the limit.
[[nodiscard]] std::expected<std::string, FileError> read_open_file(const UniqueFd& fd, const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes);

// The whole content of such a file; a file that grows past the limit while it
// is read is refused as well.
[[nodiscard]] std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path,
                                                                      LinkPolicy links, std::uint64_t max_bytes);

}  // namespace novra::platform
