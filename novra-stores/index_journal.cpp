/*
 * Recovers the entries an unfinished scan left behind and writes new indexes as a stream. Both
 * kinds of leftover are tied to the index file by its inode, size and modification time, so
 * replacing that file makes them stale without touching them. IndexStream goes through start, any
 * number of appends with optional syncs, then finish, which renames the progress file into place.
 * Readers never need the stream to have finished: they cut the progress file after its last whole
 * entry.
 */
#include "novra-stores/index_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/document.hpp"
#include "novra-core/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/unique_fd.hpp"

namespace novra::stores {
namespace fs = std::filesystem;
namespace json = core::json;
namespace {

constexpr std::string_view kHeaderPrefix = "novra-index-journal 1 ";
constexpr std::string_view kStreamInfix = ".scan-";
// The end of an entry of the pretty-printed list: its members are indented
// further, and a line break inside a text is written escaped.
constexpr std::string_view kEntryEnd = "\n  }";

// The index file as it is now, joined by `sep`, or "none" when there is none.
std::string base_of(const fs::path& index_file, char sep) {
  struct stat info {};
  // Any stat failure, not just a missing file, gives "none".
  if (::stat(index_file.c_str(), &info) != 0) return "none";
  // Inode 77, size 2 and a time of 5 s and 20 ns give "77-2-5000000020" with '-' as separator. The
  // journal header uses a space instead.
  const long long mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return fmt::format("{}{}{}{}{}", static_cast<unsigned long long>(info.st_ino), sep,
                     static_cast<long long>(info.st_size), sep, mtime_ns);
}

fs::path stream_path(const fs::path& index_file, std::string_view base) {
  fs::path path = index_file;
  path += kStreamInfix;
  path += base;
  return path;
}

std::unexpected<StoreError> io_failure(const fs::path& path, int err) {
  return std::unexpected<StoreError>(StoreIoError{path, std::error_code(err, std::generic_category())});
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would otherwise repeat this loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_data(int fd) {
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

std::vector<IndexEntry> read_journal_file(const fs::path& index_file) {
  ReadOutcome raw = read_document_bytes(index_journal_path(index_file));
  if (raw.state != LoadState::loaded) return {};
  std::string_view text = raw.bytes;
  // The line break is part of the comparison, so a base ending in 50 does not match a header whose
  // last number is 500.
  const std::string header = fmt::format("{}{}\n", kHeaderPrefix, base_of(index_file, ' '));
  if (!text.starts_with(header)) return {};
  text.remove_prefix(header.size());
  std::vector<IndexEntry> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // torn: the append never finished
    auto entry = json::read_text(std::string(text.substr(0, end)), read_index_entry);
    // Entries before the bad line are kept.
    if (!entry) break;
    out.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return out;
}

// The whole entries of the progress file that applies: the list up to the
// end of its last whole entry, closed.
std::vector<IndexEntry> read_stream_file(const fs::path& index_file) {
  // The base is part of the file name, so a stale progress file is simply not found under the name
  // asked for here.
  ReadOutcome raw = read_document_bytes(stream_path(index_file, base_of(index_file, '-')));
  if (raw.state != LoadState::loaded || !raw.bytes.starts_with('[')) return {};
  const auto end = raw.bytes.rfind(kEntryEnd);
  if (end == std::string::npos) return {};
  // A file cut off inside its third entry keeps the first two: everything after the second entry's
  // closing brace goes, comma included, and the list is closed again.
  raw.bytes.resize(end + kEntryEnd.size());
  raw.bytes += "\n]";
  auto entries =
      json::read_text(std::move(raw.bytes), [](json::ValueRef v) { return json::read_list(v, read_index_entry); });
  // Unlike the journal, a list that still fails to parse is dropped whole.
  return entries ? std::move(*entries) : std::vector<IndexEntry>{};
}

}  // namespace

fs::path index_journal_path(const fs::path& index_file) {
  fs::path journal = index_file;
  journal.replace_extension(".journal");
  return journal;
}

std::vector<IndexEntry> read_index_journal(const fs::path& index_file) {
  std::vector<IndexEntry> out = read_journal_file(index_file);
  std::vector<IndexEntry> streamed = read_stream_file(index_file);
  if (out.empty()) return streamed;
  // The order matters: apply_index_journal lets the later entry win, so a streamed entry replaces
  // the journal's for the same relPath.
  out.insert(out.end(), std::make_move_iterator(streamed.begin()), std::make_move_iterator(streamed.end()));
  return out;
}

std::vector<IndexEntry> apply_index_journal(std::vector<IndexEntry> base, std::vector<IndexEntry> journal) {
  if (journal.empty()) return base;
  std::vector<IndexEntry> out;
  out.reserve(journal.size() + base.size());
  std::unordered_map<std::string, std::size_t> at;
  for (IndexEntry& e : journal) {
    // The map copies relPath as its key, so moving the entry afterwards does not disturb it, and
    // it holds positions in `out`. A journal of a1, b1, a2 over a base of b0, c0 gives a2, b1, c0.
    auto [it, inserted] = at.try_emplace(e.relPath, out.size());
    if (inserted)
      out.push_back(std::move(e));
    else
      out[it->second] = std::move(e);
  }
  for (IndexEntry& e : base)
    if (!at.contains(e.relPath)) out.push_back(std::move(e));
  return out;
}

void remove_index_journal(const fs::path& index_file) {
  std::error_code ec;
  fs::remove(index_journal_path(index_file), ec);
}

bool index_progress_pending(const fs::path& index_file) {
  struct stat info {};
  // The journal counts by merely existing, even when its header is stale; a progress file counts
  // only when its name carries the current base.
  return ::stat(index_journal_path(index_file).c_str(), &info) == 0 ||
         ::stat(stream_path(index_file, base_of(index_file, '-')).c_str(), &info) == 0;
}

void remove_index_streams(const fs::path& index_file) {
  // The prefix holds the full index file name, so for "a.json" it is "a.json.scan-" and the files
  // of a root called "ab" are left alone.
  const std::string prefix = index_file.filename().native() + std::string(kStreamInfix);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(index_file.parent_path(), ec)) {
    if (e.path().filename().native().starts_with(prefix)) {
      std::error_code ignored;
      fs::remove(e.path(), ignored);
    }
  }
}

std::expected<IndexStream, StoreError> IndexStream::start(const fs::path& index_file) {
  remove_index_streams(index_file);
  // The base is fixed in the name here; if the index file changes while the scan runs, readers
  // stop applying this progress file.
  fs::path path = stream_path(index_file, base_of(index_file, '-'));
  auto open_stream = [&] {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return platform::UniqueFd(fd);
  };
  platform::UniqueFd fd = open_stream();
  if (!fd && errno == ENOENT) {
    // The folder went missing under the store, as the whole write allows.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd = open_stream();
  }
  if (!fd) return io_failure(index_file, errno);
  IndexStream stream(index_file, std::move(path), std::move(fd));
  // The opening bracket goes out at once, so a scan without entries only needs "]" to finish as a
  // valid empty list.
  TRY(stream.put("["));
  return stream;
}

std::expected<void, StoreError> IndexStream::put(std::string_view bytes) {
  if (!fd_) return io_failure(index_file_, EBADF);
  if (int err = write_all(fd_.get(), bytes)) {
    // Closing the file makes later calls fail with EBADF. Nothing can then be appended after a
    // torn entry, and finish cannot rename an incomplete list over the index.
    fd_.reset();
    return io_failure(index_file_, err);
  }
  return {};
}

std::expected<void, StoreError> IndexStream::append(std::span<const IndexEntry> entries) {
  // The bracket cutting below counts on at least one entry in the text.
  if (entries.empty()) return {};
  // The entries as the whole list's pretty text has them: each on new lines
  // after a comma, without the list's own brackets.
  json::Writer w;
  w.begin_array();
  for (const IndexEntry& e : entries) w.value(e);
  w.end_array();
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(StoreSerializeError{text.error().text});
  std::string_view inner(*text);
  inner.remove_suffix(2);  // "\n]"
  // `inner` views the same text, so writing the comma over "[" shows through it. The first batch
  // drops that bracket because start already wrote one; two batches A and B join up as "[", "\n
  // {A}", ",\n  {B}", and finish adds "\n]".
  if (count_ > 0)
    (*text)[0] = ',';
  else
    inner.remove_prefix(1);  // "["
  TRY(put(inner));
  // Counted only after the write succeeded, so size() covers whole batches.
  count_ += entries.size();
  return {};
}

std::expected<void, StoreError> IndexStream::sync() {
  if (!fd_) return io_failure(index_file_, EBADF);
  if (int err = sync_data(fd_.get())) return io_failure(index_file_, err);
  return {};
}

std::expected<void, StoreError> IndexStream::finish() {
  TRY(put(count_ > 0 ? "\n]" : "]"));
  // Held locally, the descriptor is closed on each return below.
  platform::UniqueFd fd = std::move(fd_);
  // The data must reach the disk before the rename; otherwise a system crash could leave the index
  // name on a file with missing content.
  if (int err = sync_data(fd.get())) return io_failure(index_file_, err);
  fd.reset();
  // If the rename fails, the completed progress file stays, and reads apply it while its base
  // still matches.
  if (::rename(path_.c_str(), index_file_.c_str()) != 0) return io_failure(index_file_, errno);
  // The journal of an earlier build applied to the file that is gone.
  remove_index_journal(index_file_);
  // Makes the rename itself durable. An error here is reported although the new index is already
  // in place.
  if (int err = platform::sync_folder(index_file_.parent_path())) return io_failure(index_file_, err);
  return {};
}

}  // namespace novra::stores
