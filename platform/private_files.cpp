/*
 * Creates, tightens and checks files and folders so that only the effective user has access.
 * restrict and check_private both end in check_stat, which holds the rules; the first passes it
 * the fstat of an open descriptor, the second an lstat of the path. create_private_dir makes the
 * folders and then restricts the last one, while write_private_file_atomic checks its file after
 * the write. make_private_temp_dir builds on private_temp_root, which goes through
 * create_private_dir on each call.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/known_folders.hpp"
#include "platform/unique_fd.hpp"

namespace novra::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The failed checks share the code EACCES, so the detail is what tells them apart.
std::unexpected<FileError> check_failed(const std::filesystem::path& path, std::string detail) {
  return std::unexpected(FileError{FileStep::check, path, std::error_code(EACCES, std::generic_category()),
                                   std::move(detail)});
}

std::string who_may(mode_t mode) {
  std::string who;
  if (mode & 070) who = "group";
  if (mode & 007) who += who.empty() ? "others" : ", others";
  return who;
}

// Type is judged before owner and owner before mode, so the detail names the first rule that was
// broken.
std::expected<void, FileError> check_stat(const std::filesystem::path& path, const struct stat& st,
                                          PrivateKind kind) {
  if (S_ISLNK(st.st_mode)) return check_failed(path, "is a symbolic link");
  const bool want_folder = kind == PrivateKind::folder;
  if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return check_failed(path, want_folder ? "is not a folder" : "is not a regular file");
  const uid_t me = ::geteuid();
  if (st.st_uid != me)
    return check_failed(path, fmt::format("is owned by uid {}, not by the current user (uid {})", st.st_uid, me));
  const mode_t mode = st.st_mode & 07777;
  if (mode & 077) {
    // Write bits take precedence in the message: 0664 is reported as writable by group, without
    // its read bits, while 0644 is readable by group, others.
    const bool writable = mode & 022;
    return check_failed(path, fmt::format("has mode {:04o}, which leaves it {} by {}", mode,
                                          writable ? "writable" : "readable",
                                          who_may(writable ? mode & 022 : mode & 077)));
  }
  return {};
}

// Opens without following a link and without blocking on a FIFO, so that the
// mode is changed and checked on the very object that was looked at.
std::expected<UniqueFd, FileError> open_no_follow(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ELOOP) return check_failed(path, "is a symbolic link");
  return std::unexpected(file_error(FileStep::check, path, errno));
}

// Brings an existing object of ours down to `mode`, then checks it.
std::expected<void, FileError> restrict(const std::filesystem::path& path, PrivateKind kind) {
  UniqueFd fd = TRY(open_no_follow(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(file_error(FileStep::check, path, errno));
  // Owner and type first: another user's folder is refused, not taken over.
  if (st.st_uid != ::geteuid() || (kind == PrivateKind::folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
    return check_stat(path, st, kind);
  // The comparison below takes in the set-id and sticky bits, so a folder with mode 01700 is
  // changed too. A mode that is already right costs no fchmod.
  const mode_t wanted = kind == PrivateKind::folder ? kFolderMode : kFileMode;
  if ((st.st_mode & 07777) != wanted && ::fchmod(fd.get(), wanted) != 0)
    return std::unexpected(file_error(FileStep::set_mode, path, errno));
  // st still holds the mode from before fchmod; without a fresh fstat, a folder just changed from
  // 0755 to 0700 would be refused.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(file_error(FileStep::check, path, errno));
  return check_stat(path, st, kind);
}

// mkdir -p with every created folder 0700 (the umask may only take bits away).
std::expected<void, FileError> create_folders(const std::filesystem::path& path, const std::filesystem::path& target) {
  std::filesystem::path prefix;
  // The path grows by one part per turn, so a/b/c makes a, then a/b, then a/b/c. An error names
  // the target the caller asked for, not the prefix that failed.
  for (const auto& part : path) {
    prefix /= part;
    // The root always exists, and a trailing slash yields an empty last part; neither needs a
    // mkdir.
    if (part == "/" || part.empty()) continue;
    // EEXIST also covers a name that isn't a folder. A later mkdir below it then fails, and for
    // the last part the caller's own check has to catch it.
    if (::mkdir(prefix.c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
    return std::unexpected(file_error(FileStep::create_folder, target, errno));
  }
  return {};
}

// Answers yes or no without an error, because a folder that doesn't qualify only makes
// private_temp_root use its other choice.
bool owned_private_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::expected<void, FileError> check_private(const std::filesystem::path& path, PrivateKind kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(file_error(FileStep::check, path, errno));
  return check_stat(path, st, kind);
}

std::expected<void, FileError> create_private_dir(const std::filesystem::path& path) {
  TRY(create_folders(path, path));
  // Only the last folder is restricted; parents that were already there keep their owner and mode.
  return restrict(path, PrivateKind::folder);
}

std::expected<void, FileError> write_private_file_atomic(const std::filesystem::path& path,
                                                         std::span<const std::byte> bytes) {
  const auto folder = path.parent_path();
  // A bare file name has an empty parent and goes into the current folder, so there is nothing to
  // create.
  if (!folder.empty()) TRY(create_folders(folder, path));
  TRY(write_file_atomic(path, bytes, {.mode = kFileMode}));
  return check_private(path, PrivateKind::file);
}

std::expected<void, FileError> write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::expected<void, FileError> restrict_to_current_user(const std::filesystem::path& path) {
  // This lstat only picks the kind. restrict opens the path again and tests the type on the
  // descriptor, so a folder swapped for a file in between is refused. Whatever is not a folder
  // counts as a file here, which makes restrict turn down a FIFO.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(file_error(FileStep::check, path, errno));
  if (S_ISLNK(st.st_mode)) return check_failed(path, "is a symbolic link");
  return restrict(path, S_ISDIR(st.st_mode) ? PrivateKind::folder : PrivateKind::file);
}

std::expected<std::filesystem::path, FileError> private_temp_root() {
  std::filesystem::path root;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value, or a folder that fails the test, leads to the cache folder
  // instead of an error.
  if (runtime != nullptr && runtime[0] == '/' && owned_private_folder(runtime)) {
    root = std::filesystem::path(runtime) / "novra";
  } else if (auto cache = xdg_cache_home()) {
    root = *cache / "novra" / "tmp";
  } else {
    return std::unexpected(FileError{FileStep::create_folder, "novra/tmp", std::error_code(ENOENT, std::generic_category()),
                                     "no home folder for the private temporary root"});
  }
  TRY(create_private_dir(root));
  return root;
}

std::expected<std::filesystem::path, FileError> make_private_temp_dir(std::string_view prefix) {
  // A slash could lead out of the root, since joining a path with /x replaces it altogether. A NUL
  // would end the C string before the XXXXXX that mkdtemp needs.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos)
    return std::unexpected(file_error(FileStep::make_temp_dir, std::filesystem::path(prefix), EINVAL));
  const auto root = TRY(private_temp_root());
  std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen letters over the XXXXXX in place, so pattern holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(file_error(FileStep::make_temp_dir, root, errno));
  std::filesystem::path made(pattern);
  TRY(check_private(made, PrivateKind::folder));
  return made;
}

}  // namespace novra::platform
