#include "novra-ingest/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "platform/unique_fd.hpp"
#include "novra-ingest/transfer_names.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;

constexpr std::size_t kFileBuffer = 8 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

ApiError errno_error(int e) { return core::api_error_io(std::strerror(e)); }

ApiError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  int e = archive_errno(a);
  if (text && *text) return core::api_error_io(text);
  return errno_error(e ? e : EIO);
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<archive, ArchiveDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

std::expected<void, ApiError> write_header(archive* a, archive_entry* e) {
  if (archive_write_header(a, e) != ARCHIVE_OK) return std::unexpected(archive_failure(a));
  return {};
}

std::expected<void, ApiError> write_data(archive* a, const char* data, std::size_t size) {
  while (size > 0) {
    la_ssize_t n = archive_write_data(a, data, size);
    if (n < 0) return std::unexpected(archive_failure(a));
    if (n == 0) return std::unexpected(errno_error(EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, ApiError> append_source(archive* a, const std::filesystem::path& path, const std::string& name) {
  platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(errno_error(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::api_error_io(path.string() + " is not a regular file"));
  bool read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  Entry e(archive_entry_new());
  archive_entry_copy_pathname(e.get(), name.c_str());  // the bytes as they are, whatever the locale
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), read_only ? 0444 : 0644);
  archive_entry_set_size(e.get(), st.st_size);
  archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, 0);
  archive_entry_set_uid(e.get(), 0);
  archive_entry_set_gid(e.get(), 0);
  TRY(write_header(a, e.get()));
  std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
  while (left > 0) {
    ssize_t n = ::read(in.get(), buffer.get(), std::min<std::uint64_t>(left, kReadChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    // A file that shrank while it was packed would leave the header lying.
    if (n == 0) return std::unexpected(core::api_error_io(path.string() + " changed while it was being packed"));
    TRY(write_data(a, buffer.get(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, ApiError> append_member(archive* a, const BundleMember& m, std::int64_t now) {
  Entry e(archive_entry_new());
  archive_entry_copy_pathname(e.get(), m.name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.data.size()));
  archive_entry_set_mtime(e.get(), now, 0);
  TRY(write_header(a, e.get()));
  return write_data(a, m.data.data(), m.data.size());
}

std::expected<void, ApiError> pack(archive* a, int fd, const std::filesystem::path& path, const std::string& name,
                                   const std::vector<BundleMember>& members) {
  if (archive_write_set_format_gnutar(a) != ARCHIVE_OK || archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
      archive_write_set_filter_option(a, "gzip", "compression-level", "1") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, static_cast<int>(kFileBuffer)) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a));
  if (archive_write_open_fd(a, fd) != ARCHIVE_OK) return std::unexpected(archive_failure(a));
  TRY(append_source(a, path, name));
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::int64_t now = std::max<std::int64_t>(0, secs.count());
  for (const BundleMember& m : members) TRY(append_member(a, m, now));
  if (archive_write_close(a) != ARCHIVE_OK) return std::unexpected(archive_failure(a));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, ApiError> server_file_bundle(const std::filesystem::path& path,
                                                                  const std::vector<BundleMember>& members) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !core::valid_utf8(name))
    return std::unexpected(core::api_error_invalid_argument("asset has no file name"));
  std::filesystem::path bundle = TRY(temp_transfer_path("bundle", ".tar.gz"));
  platform::UniqueFd out(::open(bundle.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(errno_error(errno));
  Writer a(archive_write_new());
  auto packed = pack(a.get(), out.get(), path, name, members);
  a.reset();  // freeing an archive that failed may still write to the file
  if (::close(out.release()) != 0 && packed) packed = std::unexpected(errno_error(errno));
  if (!packed) {
    std::error_code ignored;
    std::filesystem::remove(bundle, ignored);
    return novra::fail(std::move(packed).error());
  }
  return bundle;
}

}  // namespace novra::ingest
