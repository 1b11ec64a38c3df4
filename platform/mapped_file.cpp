/*
 * Opens, checks and maps a regular file, and gives the mapping to a MappedFile as its only owner.
 * Moving empties the source, so each mapping is unmapped once.
 */
#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/unique_fd.hpp"

namespace novra::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, a self-move would unmap the bytes it is meant to keep.
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    // Without blocking: a FIFO of that name is refused, not waited on.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  UniqueFd file(fd);
  struct stat info {};
  // Examines the opened descriptor, not the path, so the file checked is the one mapped.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  MappedFile out;
  // mmap() rejects a length of zero, so an empty file stays unmapped.
  if (info.st_size == 0) return out;
  void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
  if (data == MAP_FAILED) return std::unexpected(std::error_code(errno, std::generic_category()));
  ::madvise(data, static_cast<std::size_t>(info.st_size), MADV_SEQUENTIAL);
  out.data_ = data;
  out.size_ = static_cast<std::size_t>(info.st_size);
  // The descriptor closes on return; the mapping stays valid without it.
  return out;
}

}  // namespace novra::platform
