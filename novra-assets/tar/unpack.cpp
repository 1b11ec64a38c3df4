/*
 * Unpacks a gzip-compressed tar held in memory by walking each entry's path one part at a time
 * from an open descriptor of the destination. An entry's name is first split and judged as text,
 * then its folders are opened relative to one another without following links, and a regular
 * file's data is streamed into place. The archive reader is a single forward cursor, so an entry's
 * data must be read before the next header is asked for. One budget runs through the whole archive
 * and is charged before the bytes are written.
 */
#include "novra-assets/tar/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/try.hpp"
#include "platform/os_error_text.hpp"
#include "platform/unique_fd.hpp"

namespace novra::assets::tar {
namespace {

using platform::UniqueFd;

// Lets a unique_ptr release the reader on each early return of the unpacking loop.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Refusal on the text of a path alone; escapes() is for a link met on disk while the path is being
// walked.
core::ApiError unsafe_path() {
  return core::api_error_invalid_argument("archive contains an unsafe path");
}
core::ApiError escapes() {
  return core::api_error_invalid_argument("archive entry escapes the install folder");
}
core::ApiError os_error(int errno_value) { return core::api_error_io(platform::os_error_text(errno_value)); }
core::ApiError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return core::api_error_io(text ? text : "archive read failed");
}

// The normal parts of an entry's path, or nothing when it must be refused.
// Archives come from Windows machines too, so "\\" separates parts like "/",
// and a drive prefix ("C:", "C:name") counts as a root part.
std::optional<std::vector<std::string>> path_parts(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return std::nullopt;
  // One ASCII letter before a colon is enough, so an entry called "a:b" is refused too.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto sep = path.find_first_of("/\\");
    std::string_view part = path.substr(0, sep);
    // The last part needs its own case: npos + 1 wraps to 0, and substr(0) would hand back the
    // same text for ever.
    path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    // Empty parts come from doubled or trailing separators: "./a//b/" gives a and b, and "./"
    // gives an empty list, which is not a refusal.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

// Used after a failed open to choose the error. The errno for a refused link differs with the open
// flags and the platform, so it cannot tell a link from other failures by itself.
bool is_link_at(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The mode counts only when the flags contain O_CREAT. Close-on-exec keeps the descriptor out of
// programs the process starts.
int open_retry(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes (or opens) the folder `name` inside `dirfd` without following a link.
std::expected<UniqueFd, core::ApiError> enter_folder(int dirfd, const std::string& name) {
  // EEXIST is accepted because the folder may come from an earlier entry. It is also the answer
  // when a file or a link has the name, and the open below then fails on either.
  if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  const int fd = open_retry(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) return UniqueFd(fd);
  // Saved first, since the link test makes a system call that can overwrite errno.
  const int err = errno;
  if (is_link_at(dirfd, name)) return std::unexpected(escapes());
  return std::unexpected(os_error(err));
}

// Walks the first `count` parts, making folders as needed, and returns the last one. Starting from
// a duplicate leaves the caller's root open; a count of 0 returns just that duplicate.
std::expected<UniqueFd, core::ApiError> enter_folders(int root, const std::vector<std::string>& parts, std::size_t count) {
  UniqueFd current(::dup(root));
  if (!current) return std::unexpected(os_error(errno));
  for (std::size_t i = 0; i < count; ++i) current = TRY(enter_folder(current.get(), parts[i]));
  return current;
}

std::expected<void, core::ApiError> write_all(int fd, const char* data, std::size_t size) {
  // A write may take only part of the data, so the rest is offered again.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

core::ApiError too_large(const UnpackBudget& budget) { return core::api_error_invalid_argument(budget.refusal()); }

std::expected<void, core::ApiError> write_file(archive* a, archive_entry* entry, int root,
                                               const std::vector<std::string>& parts, UnpackBudget& budget) {
  // Charged before any folder or file is made, so a refused entry leaves nothing of its own
  // behind.
  if (!budget.start_file(archive_entry_size(entry))) return std::unexpected(too_large(budget));
  // `parts` must not be empty, or the count would wrap; the unpacking loop skips such entries.
  UniqueFd folder = TRY(enter_folders(root, parts, parts.size() - 1));
  // Scripts keep being runnable; other bits come from the umask as for any new file.
  const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0777 : 0666;
  // With a umask of 022, an entry of mode 0744 is created as 0755 and one of 0600 as 0644. A file
  // that already exists is emptied and keeps its own mode.
  const int fd = open_retry(folder.get(), parts.back(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
  if (fd < 0) {
    const int err = errno;
    if (is_link_at(folder.get(), parts.back())) return std::unexpected(escapes());
    return std::unexpected(os_error(err));
  }
  UniqueFd file(fd);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings let the entry go on; only failed and fatal results stop it.
    if (r < ARCHIVE_WARN) return std::unexpected(archive_failure(a));
    // The end position is charged, not the block's length, so gaps count too: 512 bytes at offset
    // 4096 reach 4608.
    if (!budget.reach(offset + static_cast<la_int64_t>(size))) return std::unexpected(too_large(budget));
    // Sparse entries come with gaps between blocks: the gap stays zero.
    if (offset != written && ::lseek(file.get(), offset, SEEK_SET) < 0) return std::unexpected(os_error(errno));
    TRY(write_all(file.get(), static_cast<const char*>(block), size));
    // A position in the file, not a sum of the bytes written.
    written = offset + static_cast<la_int64_t>(size);
  }
  // A sparse file may end in a gap that no block covers: with blocks up to 4608 and a size of
  // 8192, this extends the file with zeros.
  if (const la_int64_t total = archive_entry_size(entry); total > written && ::ftruncate(file.get(), total) != 0)
    return std::unexpected(os_error(errno));
  // Closed by hand because close can report a late write error; release() gives up ownership so
  // that the descriptor is not closed twice.
  if (::close(file.release()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<std::uint32_t, core::ApiError> targz_unpack_guarded(std::string_view bytes, const std::filesystem::path& dest,
                                                                  UnpackLayout layout, const UnpackLimits& limits) {
  // The destination itself may be reached through a link; links are refused only from the first
  // part below it.
  const int root_fd = open_retry(AT_FDCWD, dest.string(), O_RDONLY | O_DIRECTORY);
  if (root_fd < 0) return std::unexpected(os_error(errno));
  UniqueFd root(root_fd);

  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return std::unexpected(core::api_error_io("archive reader: out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // The reader works on the caller's bytes in place, so they must stay valid until the loop ends.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a.get()));

  UnpackBudget budget(limits, bytes.size());
  std::uint32_t files = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_failure(a.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) return std::unexpected(core::api_error_io("archive entry without a readable name"));
    auto parts = path_parts(name);
    if (!parts) return std::unexpected(unsafe_path());
    // "pkg/bin/run" becomes bin/run, while "pkg/" has nothing left and is skipped below. The path
    // was judged before this, so a leading ".." is refused and not dropped.
    if (layout == UnpackLayout::drop_top_folder && !parts->empty()) parts->erase(parts->begin());
    if (parts->empty()) continue;
    const bool link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    // A hard link can carry the regular file type, so links are sent to the default case by the
    // value 0.
    switch (link ? 0 : archive_entry_filetype(entry)) {
      case AE_IFREG:
        TRY(write_file(a.get(), entry, root.get(), *parts, budget));
        ++files;
        break;
      case AE_IFDIR:
        // Only the making of the folders matters here; the returned descriptor is dropped.
        TRY(enter_folders(root.get(), *parts, parts->size()));
        break;
      default:
        break;  // links, devices, pipes: their data (if any) is skipped by the next header
    }
  }
  return files;
}

}  // namespace novra::assets::tar
