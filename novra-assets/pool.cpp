/*
 * Puts files into a folder so that a stored name appears only once its content is whole. Bytes
 * held in memory go through an unnamed file that is linked into place, or through a named
 * temporary that is renamed where that is not possible. Streams are hashed while they are written
 * to a temporary, because their final name is known only at the end. Functions that store without
 * replacing treat an existing target as success; one separate function replaces it.
 */
#include "novra-assets/pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "novra-assets/hash.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets {

namespace fs = std::filesystem;

namespace {

// Shared by both kinds of temporary name. Relaxed order is enough, since only the uniqueness of
// the number matters and it guards no other data.
std::atomic<std::uint64_t> g_temp_counter{0};

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Any failure of stat, not just a missing file, counts as "does not exist".
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Ignores failure, so the error that led here stays the one reported. unlink may change errno, so
// callers save it beforehand.
void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Unique per call: the process id keeps processes apart, the counter threads.
fs::path temp_path_for(const fs::path& folder, std::string_view name) {
  const std::uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  return folder / fmt::format(".{}.tmp-{}-{}", name, ::getpid(), n);
}

// Writes every byte, retrying interrupted writes. Gives errno on failure.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that keeps taking 0 bytes would loop forever.
    if (put == 0) return EIO;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

std::expected<void, AssetError> write_temp_file(const fs::path& temp, std::span<const std::uint8_t> bytes,
                                                std::string_view context) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(AssetError{fmt::format("{}: tmp write: {}", context, errno_text(errno))});
  int error = write_all(fd, bytes.data(), bytes.size());
  // close can report a write error that was held back until now. An earlier error from write_all
  // takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    remove_quietly(temp);
    return std::unexpected(AssetError{fmt::format("{}: tmp write: {}", context, errno_text(error))});
  }
  return {};
}

// Writes the bytes to an unnamed file in `folder` and links it under
// `target` once whole: no temporary name is made, renamed or left behind by a
// writer killed part way, and the link fails rather than replace a file that
// appeared meanwhile, which then stays. None when the file system has no
// unnamed files or the link cannot be made; the caller then takes the named
// temporary's way, which also words the errors.
std::optional<std::expected<void, AssetError>> write_linked(const fs::path& folder, const fs::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::string_view context) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // A failed write is a final error and not a reason to try the named way. The unnamed file
  // vanishes when its descriptor is closed.
  if (int error = write_all(fd, bytes.data(), bytes.size())) {
    ::close(fd);
    return std::unexpected(AssetError{fmt::format("{}: tmp write: {}", context, errno_text(error))});
  }
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  // The /proc entry is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes linkat link the
  // file behind it and not that entry.
  const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
  // Saved before close, which may overwrite errno.
  const int link_error = errno;
  ::close(fd);
  if (linked == 0 || link_error == EEXIST) return std::expected<void, AssetError>{};
  return std::nullopt;
}

std::expected<void, AssetError> make_folder(const fs::path& folder, std::string_view what) {
  std::error_code ec;
  // A folder that exists already is no error here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AssetError{fmt::format("{}: mkdir: {}", what, ec.message())});
  return {};
}

}  // namespace

// Takes over temp_path: on every way out it has been renamed or its removal tried, so the caller
// must not use it again. Both paths need to be on one file system, or rename fails.
std::expected<void, AssetError> pool_commit_temp(const fs::path& temp_path, const fs::path& target,
                                                 std::string_view context) {
  // Needed because rename would silently replace an existing target.
  if (path_exists(target)) {
    remove_quietly(temp_path);
    return {};
  }
  if (::rename(temp_path.c_str(), target.c_str()) == 0) return {};
  const int rename_error = errno;
  remove_quietly(temp_path);
  // Another writer may have stored the same name in the meantime, and then the failed rename does
  // not matter.
  if (path_exists(target)) return {};
  return std::unexpected(AssetError{fmt::format("{}: pool rename: {}", context, errno_text(rename_error))});
}

// The folder must exist already; nothing here creates it.
std::expected<void, AssetError> pool_write_named(const fs::path& folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes, std::string_view context) {
  const fs::path target = folder / name;
  if (path_exists(target)) return {};
  // This tests whether write_linked reached a result at all, not whether it succeeded: a contained
  // error is returned too, and only an empty optional goes on to the named temporary.
  if (auto linked = write_linked(folder, target, bytes, context)) return std::move(*linked);
  const fs::path temp = temp_path_for(folder, name);
  if (auto written = write_temp_file(temp, bytes, context); !written) return written;
  return pool_commit_temp(temp, target, context);
}

// Does not try write_linked, since a link cannot replace an existing name. rename swaps the file
// in one step, so a reader opens either the old content or the new.
std::expected<void, AssetError> pool_replace_named(const fs::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> bytes, std::string_view context) {
  const fs::path target = folder / name;
  const fs::path temp = temp_path_for(folder, name);
  if (auto written = write_temp_file(temp, bytes, context); !written) return written;
  if (::rename(temp.c_str(), target.c_str()) == 0) return {};
  const int rename_error = errno;
  remove_quietly(temp);
  return std::unexpected(AssetError{fmt::format("{}: pool rename: {}", context, errno_text(rename_error))});
}

// A hash starting "ab12" with ext "png" is stored as pool_dir/ab/ab12....png, so ext comes without
// a dot. The hash is returned whether or not the file was there before.
std::expected<std::string, AssetError> pool_write_bytes(const fs::path& pool_dir,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view ext) {
  std::string hash = blake3_hex(bytes);
  const fs::path shard = pool_dir / hash.substr(0, 2);
  TRY(make_folder(shard, "pool_write_bytes"));
  const std::string name = fmt::format("{}.{}", hash, ext);
  TRY(pool_write_named(shard, name, bytes, "pool_write_bytes"));
  return hash;
}

// Defined here so that the header needs only the name. The destructor and move constructor must
// stay below it, because unique_ptr needs the complete type to delete it.
struct PoolStreamWriter::Hasher {
  Blake3Hasher state;
};

namespace {
constexpr std::string_view kStreamContext = "pool_write_stream";
}  // namespace

PoolStreamWriter::PoolStreamWriter(fs::path pool_dir, fs::path temp, int fd, std::uint64_t cap)
    : pool_dir_(std::move(pool_dir)), temp_(std::move(temp)), fd_(fd), cap_(cap), hasher_(std::make_unique<Hasher>()) {}

PoolStreamWriter::PoolStreamWriter(PoolStreamWriter&& other) noexcept
    : pool_dir_(std::move(other.pool_dir_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      cap_(other.cap_),
      total_(other.total_),
      hasher_(std::move(other.hasher_)) {
  // A moved-from path may keep its old value. If it did, the destructor of the moved-from writer
  // would delete the temporary file the new one is still writing.
  other.temp_.clear();
}

PoolStreamWriter::~PoolStreamWriter() { discard(); }

// May be called repeatedly: each resource is swapped for its empty value as it is given up. After
// a commit the destructor finds nothing left to do.
void PoolStreamWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) remove_quietly(std::exchange(temp_, {}));
}

std::expected<PoolStreamWriter, AssetError> PoolStreamWriter::open(const fs::path& pool_dir, std::uint64_t cap) {
  TRY(make_folder(pool_dir, kStreamContext));
  const std::uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  // Lies in the pool folder itself, as the subfolder depends on a hash not yet known.
  fs::path temp = pool_dir / fmt::format(".stream.tmp-{}-{}", ::getpid(), n);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(AssetError{fmt::format("{}: tmp create: {}", kStreamContext, errno_text(errno))});
  return PoolStreamWriter(pool_dir, std::move(temp), fd, cap);
}

std::expected<void, AssetError> PoolStreamWriter::append(std::span<const std::uint8_t> bytes) {
  // Also catches a moved-from writer, whose hasher_ is null and must not be reached.
  if (fd_ < 0) return std::unexpected(AssetError{fmt::format("{}: write: the stream is closed", kStreamContext)});
  total_ += bytes.size();
  // Checked before writing, so bytes over the cap never reach the disk. With a cap of 100, appends
  // of 60 and 40 pass and one more byte fails; the writer is then closed for good.
  if (total_ > cap_) {
    discard();
    return std::unexpected(AssetError{fmt::format("stream exceeds the {}-byte cap", cap_)});
  }
  hasher_->state.update(bytes);
  if (const int error = write_all(fd_, bytes.data(), bytes.size()); error != 0) {
    discard();
    return std::unexpected(AssetError{fmt::format("{}: write: {}", kStreamContext, errno_text(error))});
  }
  return {};
}

std::expected<PoolStreamResult, AssetError> PoolStreamWriter::commit(std::string_view ext) {
  if (fd_ < 0) return std::unexpected(AssetError{fmt::format("{}: write: the stream is closed", kStreamContext)});
  // Closing comes first so that a late write error shows up before the file gets its stored name.
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    discard();
    return std::unexpected(AssetError{fmt::format("{}: write: {}", kStreamContext, errno_text(error))});
  }
  PoolStreamResult result{hasher_->state.finish_hex(), total_};
  const fs::path shard = pool_dir_ / result.hash.substr(0, 2);
  if (auto made = make_folder(shard, kStreamContext); !made) {
    discard();
    return novra::fail(made.error());
  }
  const fs::path target = shard / fmt::format("{}.{}", result.hash, ext);
  // temp_ is emptied as the path is handed over, so the destructor will not try to remove it
  // again.
  TRY(pool_commit_temp(std::exchange(temp_, {}), target, kStreamContext));
  return result;
}

// Each early return destroys the writer, which removes the temporary file. A source that ends at
// once stores an empty file.
std::expected<PoolStreamResult, AssetError> pool_write_stream(const fs::path& pool_dir,
                                                              const PoolByteSource& source,
                                                              std::string_view ext, std::uint64_t cap) {
  auto writer = TRY(PoolStreamWriter::open(pool_dir, cap));
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto got = source(buffer);
    if (!got) return std::unexpected(AssetError{fmt::format("{}: read: {}", kStreamContext, got.error().text)});
    const std::size_t count = *got;
    if (count == 0) break;
    // A misbehaving source must not make us read past our own buffer.
    if (count > buffer.size())
      return std::unexpected(AssetError{fmt::format("{}: read: source gave more bytes than asked for", kStreamContext)});
    TRY(writer.append({buffer.data(), count}));
  }
  return writer.commit(ext);
}

}  // namespace novra::assets
