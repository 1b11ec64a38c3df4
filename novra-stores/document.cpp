/*
 * The file operations beneath load_document and write_document: whole-file reading, atomic
 * replacement and setting corrupt files aside. Reading sorts failures into missing and unreadable,
 * and that choice decides whether a caller may write a fallback over the path.
 */
#include "novra-stores/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "novra-core/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/unique_fd.hpp"

namespace novra::stores {

std::expected<void, StoreError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto written = platform::write_file_atomic(target, bytes);
  if (!written) return std::unexpected(StoreIoError{target, written.error().error});
  return {};
}

std::optional<std::filesystem::path> quarantine_corrupt_file(const std::filesystem::path& path) {
  std::string aside = path.string() + ".corrupt";
  std::error_code ec;
  // A rename replaces an existing target, so without this check a second corrupt file would erase
  // the first one set aside. symlink_status does not follow links, so a dangling link also counts
  // as a taken name.
  if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found && !ec)
    aside += "." + std::to_string(::getpid());
  std::filesystem::rename(path, aside, ec);
  if (ec) return std::nullopt;
  return std::filesystem::path(aside);
}

ReadOutcome read_document_bytes(const std::filesystem::path& path) {
  ReadOutcome out{LoadState::loaded, {}, {}};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.error = std::error_code(errno, std::generic_category());
    // Only ENOENT counts as missing, since a missing file may be written over; a permission error,
    // for one, must not lead to that.
    out.state = errno == ENOENT ? LoadState::missing : LoadState::unreadable;
  } else {
    platform::UniqueFd file(fd);
    // Read straight into the text, sized by the file (one byte more, to meet
    // the end): a large index is neither copied on the way nor regrown.
    struct stat info {};
    const bool sized = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
    // For a file of 100 bytes the buffer is 101: the first read can take all 100, and the next has
    // one byte of room in which to report the end.
    out.bytes.resize(sized ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
    std::size_t held = 0;
    while (true) {
      // A read into zero bytes of room would return 0 and be taken for the end of the file, so the
      // buffer grows first.
      if (held == out.bytes.size()) out.bytes.resize(out.bytes.size() * 2);
      ssize_t n = ::read(file.get(), out.bytes.data() + held, out.bytes.size() - held);
      if (n > 0) {
        held += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      out.error = std::error_code(errno, std::generic_category());
      out.state = LoadState::unreadable;
      // Text read before the failure is dropped, so a caller never sees part of a file.
      held = 0;
      break;
    }
    out.bytes.resize(held);
    if (out.state == LoadState::unreadable) out.bytes.shrink_to_fit();
  }
  if (out.state == LoadState::unreadable)
    std::fprintf(stderr, "[novra-stores] %s could not be read (%s); leaving it untouched\n", path.c_str(),
                 out.error.message().c_str());
  return out;
}

void report_corrupt(const std::filesystem::path& path, std::string_view error) {
  std::fprintf(stderr, "[novra-stores] %s is corrupt (%.*s); quarantining\n", path.c_str(), static_cast<int>(error.size()),
               error.data());
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !core::valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace novra::stores
