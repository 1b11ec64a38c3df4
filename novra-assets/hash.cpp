#include "novra-assets/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "novra-core/hex.hpp"
#include "platform/unique_fd.hpp"

namespace novra::assets {

std::string Blake3Hasher::finish_hex() const {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&state_, digest, sizeof digest);
  return core::hex_lower(digest);
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::expected<std::string, std::error_code> asset_hash_file(const std::filesystem::path& path) {
  // Small enough to stay in the core's cache between the copy and the hash.
  // Measured on this project's machines, that beats hashing from a mapping of
  // the page cache, whose page-table set-up costs more than the copy saves.
  constexpr std::size_t kBufferSize = 256 << 10;
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // open() accepts a folder on Linux; refuse it here so that a folder fails
  // before anything is read, with the error a read would have given.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<std::uint8_t> buffer(kBufferSize);
  Blake3Hasher hasher;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) break;
    hasher.update({buffer.data(), static_cast<std::size_t>(got)});
  }
  return hasher.finish_hex();
}

}  // namespace novra::assets
