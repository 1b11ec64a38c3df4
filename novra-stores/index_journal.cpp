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
#include "platform/unique_fd.hpp"

namespace novra::stores {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kHeaderPrefix = "novra-index-journal 1 ";

// The header line naming the index file as it is now.
std::string header_for(const fs::path& index_file) {
  struct stat info {};
  if (::stat(index_file.c_str(), &info) != 0) return fmt::format("{}none\n", kHeaderPrefix);
  const long long mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return fmt::format("{}{} {} {}\n", kHeaderPrefix, static_cast<unsigned long long>(info.st_ino),
                     static_cast<long long>(info.st_size), mtime_ns);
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Whether the journal at `journal` starts with `header`.
bool starts_with_header(const fs::path& journal, std::string_view header) {
  platform::UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::string head(header.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head == header;
}

}  // namespace

fs::path index_journal_path(const fs::path& index_file) {
  fs::path journal = index_file;
  journal.replace_extension(".journal");
  return journal;
}

std::expected<void, StoreError> append_index_journal(const fs::path& index_file, std::span<const IndexEntry> entries) {
  const fs::path journal = index_journal_path(index_file);
  const std::string header = header_for(index_file);
  const bool fresh = !starts_with_header(journal, header);
  std::string bytes = fresh ? header : std::string();
  for (const IndexEntry& e : entries) {
    auto line = core::json::to_text(e, core::json::Style::Compact);
    if (!line) return std::unexpected(StoreSerializeError{line.error().text});
    bytes += *line;
    bytes += '\n';
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND);
  auto open_journal = [&] {
    platform::UniqueFd fd;
    do {
      fd = platform::UniqueFd(::open(journal.c_str(), flags, 0644));
    } while (fd.get() < 0 && errno == EINTR);
    return fd;
  };
  platform::UniqueFd fd = open_journal();
  if (fd.get() < 0 && errno == ENOENT) {
    // The folder went missing under the store, as the whole write allows.
    std::error_code ec;
    fs::create_directories(journal.parent_path(), ec);
    fd = open_journal();
  }
  if (fd.get() < 0) return io_failure(journal, errno);
  if (int err = write_all(fd.get(), bytes)) return io_failure(journal, err);
  while (::fdatasync(fd.get()) != 0)
    if (errno != EINTR) return io_failure(journal, errno);
  return {};
}

std::vector<IndexEntry> read_index_journal(const fs::path& index_file) {
  const fs::path journal = index_journal_path(index_file);
  ReadOutcome raw = read_document_bytes(journal);
  if (raw.state != LoadState::loaded) return {};
  std::string_view text = raw.bytes;
  const std::string header = header_for(index_file);
  if (!text.starts_with(header)) return {};
  text.remove_prefix(header.size());
  std::vector<IndexEntry> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // torn: the append never finished
    auto entry = core::json::read_text(std::string(text.substr(0, end)), read_index_entry);
    if (!entry) break;
    out.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<IndexEntry> apply_index_journal(std::vector<IndexEntry> base, std::vector<IndexEntry> journal) {
  if (journal.empty()) return base;
  std::vector<IndexEntry> out;
  out.reserve(journal.size() + base.size());
  std::unordered_map<std::string, std::size_t> at;
  for (IndexEntry& e : journal) {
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

}  // namespace novra::stores
