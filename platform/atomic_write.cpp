/*
 * Puts new content in place by renaming a finished file over the target, and clears away what dead
 * writers left behind. The temporary name links the two halves: the path helpers put a pid into
 * it, atomic_temp_owner reads the pid back, and remove_stale_atomic_temps asks the kernel whether
 * that process still exists. A change to the name format has to be made in builder and parser
 * together.
 */
#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/unique_fd.hpp"

namespace novra::platform {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::filesystem::path unique_temp_path(const std::filesystem::path& target, pid_t pid) {
  std::uint32_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
    random = 0;  // the counter alone still separates the calls of this process
  auto path = atomic_temp_path(target, pid);
  // For a.json, pid 42, counter 7 and random 0xbeef this gives a.json.tmp-42-7-0000beef. The
  // padding to eight lower-case hex digits is what atomic_temp_owner checks for.
  path += fmt::format("-{}-{:08x}", temp_counter.fetch_add(1, std::memory_order_relaxed), random);
  return path;
}

// Returns 0 or an errno value. A short write only moves the window: of 10 bytes with 4 taken, the
// next round offers the other 6. Empty input succeeds without a write call.
int write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a write that takes nothing would loop for ever
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int sync_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  UniqueFd owned(fd);
  return fsync_retrying(owned.get());
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid) {
  auto name = target.filename().native() + ".tmp-" + std::to_string(pid);
  return target.parent_path() / name;
}

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target,
                                                 std::span<const std::byte> bytes,
                                                 const AtomicWriteOptions& options) {
  const auto folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(FileError{FileStep::create_folder, target, ec, {}});
  }

  const pid_t pid = ::getpid();
  const auto temp = options.unique_temp_name ? unique_temp_path(target, pid)
                                             : atomic_temp_path(target, pid);
  // A file left at the temporary name by a crashed writer of this pid would
  // keep its old mode through O_TRUNC; start from a fresh file instead, and
  // O_EXCL never follows a link planted at that name.
  if (!options.unique_temp_name) ::unlink(temp.c_str());
  int raw;
  do {
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(file_error(FileStep::open_temp, target, errno));
  UniqueFd fd(raw);

  // The error code arrives by value, so closing and unlinking here cannot overwrite the errno
  // being reported.
  auto abandon = [&](FileStep step, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(file_error(step, target, err));
  };

  if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return abandon(FileStep::write, err);
  // This must come before the rename; otherwise a crash could leave the target's name on a file
  // whose data never reached the disk.
  if (int err = fsync_retrying(fd.get())) return abandon(FileStep::sync_file, err);
  // EINTR from close still releases the descriptor, and the data is already
  // on disk by the fsync above.
  if (::close(fd.release()) != 0 && errno != EINTR) return abandon(FileStep::close, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(FileStep::rename, errno);
  // A bare file name has an empty parent path, which open would refuse, so "." stands in. abandon
  // no longer applies, since the rename has used up the temporary name.
  if (int err = sync_folder(folder.empty() ? std::filesystem::path(".") : folder))
    return std::unexpected(file_error(FileStep::sync_folder, target, err));
  return {};
}

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& target,
                                                 std::string_view bytes,
                                                 const AtomicWriteOptions& options) {
  return write_file_atomic(target, std::as_bytes(std::span(bytes.data(), bytes.size())), options);
}

std::optional<pid_t> atomic_temp_owner(std::string_view file_name) {
  // The last match counts, because the target's own name may contain the marker: a.tmp-1.tmp-42
  // belongs to 42.
  auto at = file_name.rfind(".tmp-");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = file_name.substr(at + 5);
  auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::string_view pid_text = rest.substr(0, rest.find('-'));
  rest.remove_prefix(pid_text.size());
  if (!digits(pid_text)) return std::nullopt;
  if (!rest.empty()) {
    // In 42-7-0000beef the pid is cut off first, then this dash, which leaves 7 as the counter and
    // 0000beef as the last part. A dash with nothing after it fails the digits test.
    rest.remove_prefix(1);
    std::string_view counter = rest.substr(0, rest.find('-'));
    rest.remove_prefix(counter.size());
    if (!digits(counter)) return std::nullopt;
    if (!rest.empty()) {
      rest.remove_prefix(1);
      if (rest.size() != 8 || rest.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    }
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Digits alone do not make a pid: 99999999999 overflows pid_t and is refused here. Zero is
  // refused too, since kill would read it as the caller's own process group.
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::size_t remove_stale_atomic_temps(const std::filesystem::path& root) {
  const pid_t self = ::getpid();
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  // A root that cannot be opened sets ec, so the answer is 0. An error while advancing ends the
  // walk early with the count so far.
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    auto owner = atomic_temp_owner(it->path().filename().native());
    if (!owner || *owner == self) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so the link test has to come first.
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    // EPERM: the pid runs, as another user.
    if (::kill(*owner, 0) == 0 || errno == EPERM) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace novra::platform
