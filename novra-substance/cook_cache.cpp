/*
 * Manages the folders cooks write to: short-lived work folders and a cache with one entry per
 * package. sbs_cache_touch records use in a ".used" file, and sbs_cache_evict reads that time back
 * through sbs_cache_last_used to drop the oldest entries first. sbs_cooks_prune limits the cooks
 * inside a single entry. Housekeeping reports no errors to its caller: what cannot be read or
 * removed is passed over.
 */
#include "novra-substance/cook_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "novra-core/try.hpp"

#include "platform/private_files.hpp"

namespace novra::substance {
namespace fs = std::filesystem;
using SysTime = std::chrono::system_clock::time_point;

namespace {

SysTime mtime_of(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::optional<SysTime> stat_mtime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return mtime_of(st);
}

// A real folder: a link to one does not count.
bool is_own_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The listing, in the order the system gives it; empty when it fails.
std::vector<fs::path> list(const fs::path& dir, bool& ok) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The flag tells a folder that could not be opened from an empty one. An error partway through
  // leaves it true and returns the entries read so far.
  ok = !ec;
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

void remove_tree(const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); }

}  // namespace

std::uint64_t sbs_unix_nanos(SysTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Times before 1970 become 0, as the unsigned result could not hold them.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::expected<fs::path, core::ApiError> sbs_temp_dir() {
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(core::api_error_io(root.error().text()));
  return *root;
}

std::expected<fs::path, core::ApiError> sbs_cache_dir() {
  return TRY(sbs_temp_dir()) / "novra-sbs-cache";
}

std::expected<fs::path, core::ApiError> sbs_work_dir(std::string_view label) {
  const fs::path temp = TRY(sbs_temp_dir());
  const std::uint64_t t = sbs_unix_nanos(std::chrono::system_clock::now());
  // The label and the time form the name, so "cook" gives "novra-sbs-cook-" and the nanoseconds.
  fs::path path = temp / ("novra-sbs-" + std::string(label) + "-" + std::to_string(t));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  return path;
}

void sbs_cache_touch(const fs::path& entry) {
  std::error_code ec;
  fs::create_directories(entry, ec);
  const fs::path used = entry / ".used";
  const int fd = ::open(used.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The first slot is the access time, left as it is; the second is the modification time, set to
  // now. Nothing is written into the file.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

// An entry without the marker falls back to the folder's own time, and one that cannot be examined
// gets the clock's epoch, which ranks it as the oldest.
SysTime sbs_cache_last_used(const fs::path& folder) {
  if (auto t = stat_mtime(folder / ".used")) return *t;
  if (auto t = stat_mtime(folder)) return *t;
  return SysTime{};
}

std::uint64_t sbs_dir_size(const fs::path& folder) {
  bool ok = false;
  std::uint64_t total = 0;
  for (const auto& p : list(folder, ok)) {
    struct stat st {};
    // Links are counted by their own size and not followed, so a link back to a parent cannot make
    // the recursion endless.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += sbs_dir_size(p);
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

void sbs_cooks_prune(const fs::path& entry) {
  bool ok = false;
  const auto items = list(entry / "cooks", ok);
  if (!ok) return;
  struct Cook {
    fs::path path;
    SysTime time;
  };
  std::vector<Cook> cooks;
  for (const auto& p : items) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    cooks.push_back({p, mtime_of(st)});
  }
  // Newest first by folder time, so everything from index kSbsCooksKept on is the older remainder.
  // Files and links were skipped above and take up no place in that count.
  std::stable_sort(cooks.begin(), cooks.end(),
                   [](const Cook& a, const Cook& b) { return a.time > b.time; });
  for (std::size_t i = kSbsCooksKept; i < cooks.size(); ++i) {
    std::error_code ec;
    remove_tree(cooks[i].path, ec);
  }
}

void sbs_cache_evict(const fs::path& cache, const fs::path& keep, std::span<const fs::path> in_use) {
  bool ok = false;
  const auto items = list(cache, ok);
  if (!ok) return;
  const SysTime now = std::chrono::system_clock::now();
  struct Candidate {
    fs::path path;
    std::uint64_t size;
    SysTime last_used;
  };
  std::vector<Candidate> candidates;
  for (const auto& p : items) {
    if (!is_own_dir(p)) continue;
    const std::string name = p.filename().string();
    if (name.size() >= 9 && name.starts_with(".partial-")) {
      const SysTime used = sbs_cache_last_used(p);
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - used);
      // An unfinished folder is removed only after it has been idle beyond the limit, since
      // another cook may still be filling it. One dated in the future is kept, and none of them
      // count towards the cache total.
      if (used <= now && age.count() > kSbsPartialStaleSeconds) {
        std::error_code ec;
        remove_tree(p, ec);
      }
      continue;
    }
    candidates.push_back({p, sbs_dir_size(p), SysTime{}});
  }
  std::uint64_t total = 0;
  for (auto& c : candidates) {
    c.last_used = sbs_cache_last_used(c.path);
    total += c.size;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.last_used < b.last_used; });
  // Entries go from least recently used until the total fits. With a bound of 10 and sizes 6, 5
  // and 4 from oldest to newest, 15 drops to 9 after the first and the loop ends. The total may
  // stay above the bound when the rest are kept or in use.
  for (const auto& c : candidates) {
    if (total <= kSbsCacheBound) return;
    // Paths are compared as written, without resolving links or dots, so the caller must build
    // them from the same cache path that was listed here.
    if (c.path.compare(keep) == 0) continue;
    if (std::any_of(in_use.begin(), in_use.end(), [&](const fs::path& u) { return c.path.compare(u) == 0; }))
      continue;
    std::error_code ec;
    remove_tree(c.path, ec);
    // Only a complete removal lowers the total; otherwise the loop goes on to the next entry to
    // make room.
    if (!ec) total = c.size > total ? 0 : total - c.size;
  }
}

}  // namespace novra::substance
