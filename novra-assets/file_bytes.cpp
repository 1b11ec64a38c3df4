/*
 * Reads files whole and lets readers take input from a path or from bytes already in memory. When
 * the bytes are given, open_input and input_bytes use them and leave the path unopened.
 */
#include "novra-assets/file_bytes.hpp"
#include "novra-core/try.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace novra::assets {

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // Takes errno at the moment it is called, so it has to run before close(), which may overwrite
  // errno.
  auto system_error = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    auto e = system_error();
    ::close(fd);
    return e;
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  std::vector<std::uint8_t> bytes;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      auto e = system_error();
      ::close(fd);
      return e;
    }
    if (got == 0) break;
    // Only what read() returned is appended, so short reads are fine and the loop ends at end of
    // file, not at the size from fstat.
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace novra::assets

namespace novra::assets {

StdioFile open_input(const AssetInput& in) {
  if (in.bytes == nullptr) return StdioFile(std::fopen(in.path.c_str(), "rbe"), std::fclose);
  // A stream over no bytes still needs a buffer to point at.
  static std::uint8_t nothing = 0;
  // fmemopen wants a non-const pointer; the "rb" mode keeps the stream from writing to the bytes.
  void* data = in.bytes->empty() ? &nothing : const_cast<std::uint8_t*>(in.bytes->data());
  return StdioFile(::fmemopen(data, in.bytes->size(), "rb"), std::fclose);
}

std::expected<std::span<const std::uint8_t>, std::error_code> input_bytes(const AssetInput& in,
                                                                          std::vector<std::uint8_t>& storage) {
  if (in.bytes != nullptr) return *in.bytes;
  auto read = TRY(read_whole_file(in.path));
  storage = std::move(read);
  // The span points into `storage`, which the caller must keep alive and unchanged while using it.
  return std::span<const std::uint8_t>(storage);
}

}  // namespace novra::assets
