#include "novra-assets/hash.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <vector>

#include "novra-core/hex.hpp"
#include "novra-core/try.hpp"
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

namespace {

// Regular files from this size on are hashed from a mapping of the page
// cache rather than copied through a buffer; below it a few reads cost less
// than setting up and tearing down a mapping.
constexpr off_t kMapThreshold = off_t{4} << 20;
// Mapped a window at a time, so that a huge file neither takes its whole
// size in page tables at once nor waits to be read whole before hashing.
constexpr std::size_t kMapWindow = std::size_t{16} << 20;

// A mapped file that shrinks under us (truncated by another program) raises
// SIGBUS at the first page past its new end. The handler below turns such a
// fault inside the window this thread is hashing into a jump back to
// hash_window(); any other SIGBUS goes to whatever handled it before.
thread_local sigjmp_buf* t_recover = nullptr;
thread_local const char* t_window_begin = nullptr;
thread_local const char* t_window_end = nullptr;
struct sigaction g_previous_sigbus {};

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (t_recover != nullptr && at >= t_window_begin && at < t_window_end) siglongjmp(*t_recover, 1);
  if (g_previous_sigbus.sa_flags & SA_SIGINFO) {
    g_previous_sigbus.sa_sigaction(sig, info, context);
  } else if (g_previous_sigbus.sa_handler == SIG_DFL || g_previous_sigbus.sa_handler == SIG_IGN) {
    // The faulting access runs again on return and now ends the process as
    // it would have without us.
    ::signal(sig, SIG_DFL);
  } else {
    g_previous_sigbus.sa_handler(sig);
  }
}

bool install_sigbus_guard() {
  static bool installed = false;
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &g_previous_sigbus) == 0;
  });
  return installed;
}

enum class Window { hashed, not_mapped, shrank };

Window hash_window(Blake3Hasher& hasher, int fd, off_t offset, std::size_t length) {
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, offset);
  if (map == MAP_FAILED) return Window::not_mapped;
  ::madvise(map, length, MADV_SEQUENTIAL);
  const auto* bytes = static_cast<const std::uint8_t*>(map);
  sigjmp_buf recover;
  Window outcome = Window::shrank;
  if (sigsetjmp(recover, 1) == 0) {
    t_window_begin = reinterpret_cast<const char*>(bytes);
    t_window_end = t_window_begin + length;
    t_recover = &recover;
    hasher.update({bytes, length});
    outcome = Window::hashed;
  }
  t_recover = nullptr;
  ::munmap(map, length);
  return outcome;
}

// Hashes what read() gives from the file's current offset to its end.
std::expected<void, std::error_code> hash_by_read(Blake3Hasher& hasher, int fd) {
  constexpr std::size_t kBufferSize = 1 << 20;
  std::vector<std::uint8_t> buffer(kBufferSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) return {};
    hasher.update({buffer.data(), static_cast<std::size_t>(got)});
  }
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> asset_hash_file(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  // open() accepts a folder on Linux; refuse it here so that a folder fails
  // before anything is read, with the error a read would have given.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Blake3Hasher hasher;
  // Large regular files are hashed in place. Whatever cannot be mapped (a
  // file system that refuses, no address space left) is read from where the
  // mapping stopped; a file that shrank while mapped is hashed again from the
  // start by read(), as it now is. Past the size fstat gave, read() takes
  // over too, so a file that grew is hashed to its end as before.
  if (S_ISREG(info.st_mode) && info.st_size >= kMapThreshold && install_sigbus_guard()) {
    off_t offset = 0;
    Window outcome = Window::hashed;
    while (offset < info.st_size && outcome == Window::hashed) {
      const auto length = static_cast<std::size_t>(std::min<off_t>(kMapWindow, info.st_size - offset));
      outcome = hash_window(hasher, file.get(), offset, length);
      if (outcome == Window::hashed) offset += static_cast<off_t>(length);
    }
    if (outcome == Window::shrank) {
      hasher = Blake3Hasher();
      offset = 0;
    }
    if (::lseek(file.get(), offset, SEEK_SET) < 0) return std::unexpected(last_error());
  }
  TRY(hash_by_read(hasher, file.get()));
  return hasher.finish_hex();
}

}  // namespace novra::assets
