#include "novra-ingest/bundle_extract.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "novra-core/fail.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-ingest/transfer_names.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;
namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 8 * 1024;

ApiError errno_error(int e) { return core::api_error_io(std::strerror(e)); }

}  // namespace

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

std::expected<void, ApiError> make_transfer_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_io(ec.message()));
  return {};
}

namespace {

// Copies `from` to a file created at `to` that must not exist yet.
// Returns errno (EEXIST when the name is taken), 0 on success.
int copy_exclusive(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  char buffer[kCopyBuffer];
  int failure = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      ssize_t w = ::write(out, buffer + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno;
        break;
      }
      at += w;
    }
    if (failure) break;
  }
  ::close(in);
  if (::close(out) != 0 && !failure) failure = errno;
  if (failure) remove_quietly(to);
  return failure;
}

// Renames without replacing; EXDEV and file systems without the flag fall
// back to an exclusive copy.
int move_exclusive(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EXDEV && e != EINVAL && e != ENOSYS) return e;
  e = copy_exclusive(from, to);
  if (e == 0) remove_quietly(from);
  return e;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

ApiError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  if (text && *text) return core::api_error_io(text);
  return errno_error(archive_errno(a) ? archive_errno(a) : EIO);
}

// Writes the entry's bytes to `work`, a new file; the count, or the failure
// (with `work` gone again).
std::expected<std::uint64_t, ApiError> copy_entry(archive* a, const fs::path& work, std::uint64_t expected) {
  int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected(errno_error(errno));
  std::uint64_t count = 0;
  std::optional<ApiError> failure;
  char buffer[kCopyBuffer];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == ARCHIVE_RETRY) continue;
    if (n < 0) {
      if (count < expected)
        failure = core::api_error_io(
            fmt::format("truncated bundle: member has {} of {} bytes (re-upload it)", count, expected));
      else
        failure = archive_failure(a);
      break;
    }
    if (n == 0) break;
    for (la_ssize_t at = 0; at < n;) {
      ssize_t w = ::write(out, buffer + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno_error(errno);
        break;
      }
      at += w;
    }
    if (failure) break;
    count += static_cast<std::uint64_t>(n);
  }
  if (::close(out) != 0 && !failure) failure = errno_error(errno);
  if (!failure && count != expected)
    failure = core::api_error_io(fmt::format("truncated bundle: member has {} of {} bytes (re-upload it)", count, expected));
  if (failure) {
    remove_quietly(work);  // ours: it was created above
    return std::unexpected(std::move(*failure));
  }
  return count;
}

}  // namespace

std::expected<Extracted, ApiError> bundle_extract_member(const fs::path& bundle, const std::string& member,
                                                  const std::string& key, const std::string& out_name,
                                                  const std::optional<fs::path>& dest_dir,
                                                  const fs::path& fixed_target) {
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), bundle.c_str(), kCopyBuffer) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_RETRY) continue;
    if (rc < ARCHIVE_WARN) return std::unexpected(archive_failure(a.get()));
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return std::unexpected(core::api_error_io("bundle entry without a readable path"));
    if (core::ascii_lower(last_path_segment(core::utf8_lossy(raw))) != key) continue;
    fs::path target = dest_dir ? *dest_dir / out_name : fixed_target;
    // A file of the user's that happens to carry the ".part" name stays.
    fs::path work = free_path_in_folder(target.parent_path(), target.filename().string() + ".part");
    auto expected = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    auto count = TRY(copy_entry(a.get(), work, expected));
    if (dest_dir) {
      auto placed = place_in_folder(work, *dest_dir, out_name);
      if (!placed) {
        remove_quietly(work);
        return novra::fail(std::move(placed).error());
      }
      return Extracted{*placed, count};
    }
    std::error_code ec;
    fs::rename(work, target, ec);
    if (ec) {
      remove_quietly(work);
      return std::unexpected(core::api_error_io(ec.message()));
    }
    return Extracted{target, count};
  }
  return std::unexpected(
      core::api_error_not_found(fmt::format("member '{}' is not in the bundle", member)));
}

std::expected<fs::path, ApiError> place_in_folder(const fs::path& from, const fs::path& folder, const std::string& name) {
  fs::path candidate = free_path_in_folder(folder, name);
  for (std::uint64_t n = 2;; ++n) {
    int e = move_exclusive(from, candidate);
    if (e == 0) return candidate;
    if (e != EEXIST) return std::unexpected(errno_error(e));
    // Taken since it was found free: look again from the next number.
    candidate = free_path_in_folder(folder, numbered_name(name, n));
  }
}

}  // namespace novra::ingest
