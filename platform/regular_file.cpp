/*
 * Opens a file and judges its type and size on the descriptor, then reads it under the same limit.
 * read_regular_file joins the two steps, so a path that is renamed or replaced after the open
 * can't change which file is read. Failures carry the read step, and refusals add a detail.
 */
#include "platform/regular_file.hpp"
#include "novra-core/try.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace novra::platform {

// A missing or unreachable path gives false. The answer holds for the moment of the call only;
// open_regular_file tests again on what it opened.
bool is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::unexpected<FileError> refused(const std::filesystem::path& path, int errno_value, std::string detail) {
  FileError error = file_error(FileStep::read, path, errno_value);
  error.detail = std::move(detail);
  return std::unexpected(std::move(error));
}

std::unexpected<FileError> too_large(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return refused(path, EFBIG, fmt::format("is larger than the {}-byte limit", max_bytes));
}

}  // namespace

std::expected<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path, LinkPolicy links,
                                                     std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; it has
  // no effect on reading a regular file.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkPolicy::refuse ? O_NOFOLLOW : 0);
  int raw;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // Only under refuse does ELOOP mean that the last part is a link; when links are followed, it
    // stays a plain open error.
    if (errno == ELOOP && links == LinkPolicy::refuse) return refused(path, ELOOP, "is a symbolic link");
    return std::unexpected(file_error(FileStep::read, path, errno));
  }
  UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(file_error(FileStep::read, path, errno));
  if (!S_ISREG(info.st_mode)) return refused(path, EINVAL, "is not a regular file");
  // A file of exactly max_bytes passes. The size is only a first test, because files such as those
  // in /proc report 0 and others may still grow; read_open_file counts the real bytes.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large(path, max_bytes);
  return fd;
}

std::expected<std::string, FileError> read_open_file(const UniqueFd& fd, const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(file_error(FileStep::read, path, errno));
    if (got == 0) break;
    // content never exceeds max_bytes, so the subtraction can't wrap, whereas a sum could for a
    // very large limit. With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (static_cast<std::uint64_t>(got) > max_bytes - content.size()) return too_large(path, max_bytes);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, LinkPolicy links,
                                                        std::uint64_t max_bytes) {
  auto fd = TRY(open_regular_file(path, links, max_bytes));
  return read_open_file(fd, path, max_bytes);
}

}  // namespace novra::platform
